/* Flame graph view: the call paths of a selection (the range the timeline shows, the selected frame, or the whole
 * capture; on one thread or on every visible thread) drawn top-down, one row per call depth, each box as wide as the
 * path's total time, with its self time and calls in the tooltip. A click on a box zooms into that path (the boxes
 * above it stay as a way back out) and lists the callers and callees of its name, which are themselves clickable.
 * Runs on the main thread: the page calls `update` every animation frame while the tab is shown; the aggregation
 * is spread over frames within a time budget, and a live capture is added up again at most twice a second. */
(function (viewer) {
  'use strict';

  const { duration, colour } = viewer.format;
  const { showTooltip, prepareCanvas, fillOptions } = viewer.pageParts;
  const { aggregateSteps, ROOT } = viewer.callPaths;
  const ALL_THREADS = '\u0000all';
  const ROW = 18;
  const STEP_BUDGET_MS = 10;
  const LIVE_REFRESH_MS = 500;
  const MIN_BOX_PX = 0.35;  // narrower paths are not drawn (their parent's box already covers them)
  const MAX_NEIGHBOURS = 40;

  class FlameGraphView {
    constructor({ canvas, scroller, scope, threadSelect, reset, caption, callers, callees, neighboursTitle, tooltip, timelineView }) {
      Object.assign(this, { canvas, scroller, scope, threadSelect, reset, caption, callers, callees, neighboursTitle, tooltip, timelineView });
      this.session = null;
      this.paths = null;        // the latest complete aggregation
      this.steps = null;        // the aggregation under way
      this.key = '';            // what `paths` (or the one under way) was built from
      this.builtAt = -Infinity;
      this.zoomPath = [];       // name hashes from the top level down to the zoomed path
      this.zoom = ROOT;
      this.nameShown = null;    // name hash whose callers and callees are listed
      this.boxes = [];          // [x, y, width, node, …] as drawn, for the pointer
      this.dirty = true;
      this.threadsKey = '';
      this.lastBuildMs = 0;
      scope.addEventListener('change', () => this.invalidate());
      threadSelect.addEventListener('change', () => this.invalidate());
      reset.addEventListener('click', () => this.zoomTo(ROOT));
      canvas.addEventListener('click', (event) => {
        const node = this.nodeAt(event.offsetX, event.offsetY);
        if (node === null) return;
        this.zoomTo(node);
        if (node !== ROOT) this.showNeighbours(this.paths.hash[node]);
      });
      canvas.addEventListener('mousemove', (event) => this.hover(event));
      canvas.addEventListener('mouseleave', () => { this.tooltip.hidden = true; });
      new ResizeObserver(() => { this.dirty = true; }).observe(scroller);
    }

    setSession(session) {
      this.session = session;
      this.paths = null;
      this.steps = null;
      this.key = '';
      this.threadsKey = '';
      this.zoomPath = [];
      this.zoom = ROOT;
      this.nameShown = null;
      this.dirty = true;
    }

    invalidate() {
      this.key = '';
      this.steps = null;
    }

    updateThreads() {
      const threads = this.session.timeline.threads;
      const key = threads.map((thread) => thread.name).join('\u0001');
      if (key === this.threadsKey) return;
      this.threadsKey = key;
      const chosen = this.threadSelect.value;
      fillOptions(this.threadSelect, [[ALL_THREADS, 'all visible threads'],
        ...threads.map((thread) => [thread.name, thread.name || '(unnamed thread)'])]);
      this.threadSelect.value = threads.some((thread) => thread.name === chosen) ? chosen : ALL_THREADS;
    }

    /* What the selection is now: { key, choice, options, what } or { key, choice, missing } when it cannot be made;
     * `choice` is what the user chose (scope, thread, frame), `key` that and the data it covers. */
    selection() {
      const timeline = this.session.timeline;
      const threadName = this.threadSelect.value;
      const thread = threadName === ALL_THREADS ? null : timeline.threadsByName.get(threadName) ?? null;
      const visible = timeline.threads.filter((t) => t.visible).map((t) => t.name).join('\u0001');
      const choice = `${this.scope.value}\u0002${threadName}\u0002${visible}`;
      const base = `${choice}\u0002${timeline.version}`;
      switch (this.scope.value) {
        case 'frame': {
          const selected = this.timelineView.selected;
          if (!selected) return { key: 'none', choice, missing: 'select a frame: click a bar of the frame graph or a sample' };
          return { key: `${choice}\u0002${selected.tree.threadName}\u0002${selected.tree.start}`, choice: `${choice}\u0002${selected.tree.start}`, options: { tree: selected.tree },
            what: `the frame at ${duration(selected.tree.start)} on ${selected.tree.threadName || '(unnamed thread)'}` };
        }
        case 'all':
          return { key: base, choice, options: { thread }, what: 'the whole capture' };
        default: {
          const start = this.timelineView.viewStart;
          const end = start + this.timelineView.viewSpan;
          return { key: `${base}\u0002${start}\u0002${end}`, choice, options: { thread, start, end }, what: `the ${duration(end - start)} shown` };
        }
      }
    }

    /* Called every animation frame while the flame graph is on show. */
    update(now = performance.now()) {
      if (!this.session) return;
      this.updateThreads();
      const wanted = this.selection();
      let stale = wanted.key !== this.key;
      // While live data streams in (paused or not) or a recording loads, the selection changes every frame: the sums finish and stand a
      // moment first. A choice the user made, of scope or thread, is taken at once.
      const sameChoice = wanted.choice === this.choice;
      if ((this.session.kind === 'live' || this.session.loading) && sameChoice && (this.steps || (this.paths && now - this.builtAt < LIVE_REFRESH_MS))) stale = false;
      if (stale) {
        this.key = wanted.key;
        this.choice = wanted.choice;
        this.what = wanted.what;
        if (wanted.missing) {
          this.steps = null;
          this.paths = null;
          this.missing = wanted.missing;
          this.dirty = true;
        } else {
          this.missing = null;
          this.steps = aggregateSteps(this.session.timeline, wanted.options);
          this.buildStarted = now;
        }
      }
      if (this.steps) {
        const began = performance.now();
        for (;;) {
          const step = this.steps.next();
          if (step.done) {
            this.paths = step.value;
            this.steps = null;
            this.builtAt = now;
            this.lastBuildMs = performance.now() - this.buildStarted;
            this.resolveZoom();
            if (this.nameShown !== null) this.showNeighbours(this.nameShown);
            this.dirty = true;
            break;
          }
          if (performance.now() - began > STEP_BUDGET_MS) break;
        }
      }
      // Names that arrive later relabel the boxes.
      if (this.session.names.version !== this.namesShown) this.dirty = true;
      if (this.dirty) this.draw();
    }

    /* After a new aggregation, the zoom goes back to the same chain of names if it is still there. */
    resolveZoom() {
      const paths = this.paths;
      let node = ROOT;
      for (const hash of this.zoomPath) {
        const next = paths.children.get(node * 2 ** 32 + hash);
        if (next === undefined) break;
        node = next;
      }
      this.zoom = node;
    }

    zoomTo(node) {
      if (!this.paths) return;
      this.zoom = node;
      this.zoomPath = this.paths.pathTo(node).map((n) => this.paths.hash[n]);
      this.dirty = true;
    }

    name(hash) { return this.session.names.label(hash); }

    draw() {
      this.dirty = false;
      this.namesShown = this.session.names.version;
      const width = Math.max(this.scroller.clientWidth, 50);
      const paths = this.paths;
      this.boxes = [];
      if (!paths || paths.count <= 1) {
        const context = prepareCanvas(this.canvas, width, ROW * 2);
        context.clearRect(0, 0, width, ROW * 2);
        this.caption.textContent = this.missing ?? (this.steps ? 'adding up…' : 'no samples in the selection');
        return;
      }
      const chain = paths.pathTo(this.zoom);
      // Rows: the root, the chain down to the zoomed path (full width), then what lies under it.
      const rows = [];
      const visit = (node, x, w, depth) => {
        rows.push([x, depth, w, node]);
        let childX = x;
        const scale = paths.total[node] > 0 ? w / paths.total[node] : 0;
        for (const child of paths.childrenOf(node)) {
          const childW = paths.total[child] * scale;
          if (childW < MIN_BOX_PX) break;  // heaviest first: the rest are narrower still
          visit(child, childX, childW, depth + 1);
          childX += childW;
        }
      };
      rows.push([0, 0, width, ROOT]);
      chain.forEach((node, i) => { if (node !== this.zoom) rows.push([0, i + 1, width, node]); });
      if (this.zoom === ROOT) rows.pop();
      visit(this.zoom, 0, width, chain.length);
      let depth = 0;
      for (const row of rows) if (row[1] > depth) depth = row[1];
      const height = (depth + 1) * ROW + 2;
      const context = prepareCanvas(this.canvas, width, height);
      context.clearRect(0, 0, width, height);
      context.font = '11px system-ui, sans-serif';
      context.textBaseline = 'middle';
      const zoomDepth = chain.length;
      for (const [x, level, w, node] of rows) {
        const y = level * ROW;
        const above = level < zoomDepth;
        context.fillStyle = node === ROOT ? '#3a404a' : colour(paths.colour[node]);
        context.globalAlpha = above ? 0.45 : 1;
        context.fillRect(x, y, Math.max(w - 0.5, 0.5), ROW - 1);
        context.globalAlpha = 1;
        this.boxes.push(x, y, w, node);
        if (w >= 28) {
          const label = node === ROOT ? `all: ${duration(paths.total[ROOT])}` : this.name(paths.hash[node]);
          context.fillStyle = node === ROOT ? '#d7dae0' : '#15171a';
          context.save();
          context.beginPath();
          context.rect(x, y, w - 2, ROW);
          context.clip();
          context.fillText(label, x + 3, y + ROW / 2);
          context.restore();
        }
      }
      const zoomed = this.zoom === ROOT ? '' : ` · zoomed into ${this.name(paths.hash[this.zoom])} (${duration(paths.total[this.zoom])})`;
      this.caption.textContent = `${this.what}: ${paths.trees} trees, ${paths.samples} samples, ${paths.count - 1} paths${zoomed}`;
      this.reset.disabled = this.zoom === ROOT;
    }

    nodeAt(x, y) {
      const boxes = this.boxes;
      for (let i = boxes.length - 4; i >= 0; i -= 4) {
        if (y >= boxes[i + 1] && y < boxes[i + 1] + ROW && x >= boxes[i] && x < boxes[i] + Math.max(boxes[i + 2], 1)) return boxes[i + 3];
      }
      return null;
    }

    hover(event) {
      const node = this.nodeAt(event.offsetX, event.offsetY);
      if (node === null || !this.paths) {
        this.tooltip.hidden = true;
        return;
      }
      const paths = this.paths;
      const share = paths.total[ROOT] > 0 ? (100 * paths.total[node]) / paths.total[ROOT] : 0;
      const lines = node === ROOT
        ? ['all', `total: ${duration(paths.total[ROOT])} in ${paths.trees} trees`, 'click: show all']
        : [paths.pathTo(node).map((n) => this.name(paths.hash[n])).join(' › '),
          `total: ${duration(paths.total[node])} (${share.toFixed(1)} % of the selection)`,
          `self: ${duration(paths.self[node])}`, `calls: ${paths.calls[node]}`,
          `mean per call: ${duration(paths.calls[node] > 0 ? paths.total[node] / paths.calls[node] : 0)}`,
          'click: zoom into this path, list its callers and callees'];
      showTooltip(this.tooltip, lines, event.clientX, event.clientY);
    }

    /* Lists the callers and callees of the name `hash`, each row a way to the same list for its name. */
    showNeighbours(hash) {
      this.nameShown = hash;
      if (!this.paths) return;
      const found = this.paths.neighbours(hash);
      const key = `${hash}|${this.session.names.version}|${found.total}|${found.callers.length}|${found.callees.length}|${found.calls}`;
      if (key === this.neighboursKey) return;
      this.neighboursKey = key;
      this.neighboursTitle.textContent = `${this.name(hash)}: ${duration(found.total)} total, ${duration(found.self)} self, ${found.calls} calls`;
      const fill = (body, entries) => {
        body.replaceChildren(...entries.slice(0, MAX_NEIGHBOURS).map((entry) => {
          const row = document.createElement('tr');
          const cells = [[entry.hash === null ? '(top level)' : this.name(entry.hash), 'name'],
            [duration(entry.total), 'number'], [String(entry.calls), 'number']];
          for (const [text, className] of cells) {
            const cell = document.createElement('td');
            cell.className = className;
            cell.textContent = text;
            row.append(cell);
          }
          if (entry.hash !== null) {
            row.className = 'openable';
            row.addEventListener('click', () => this.showNeighbours(entry.hash));
          }
          return row;
        }));
      };
      fill(this.callers, found.callers);
      fill(this.callees, found.callees);
    }
  }

  viewer.FlameGraphView = FlameGraphView;
})(globalThis.VantrelViewer ??= {});
