/* Timeline view: the flame chart. One row per thread, each sample tree drawn at its time with its descendants
 * stacked below it in their sample colours; a time axis on top with a mark where each log line falls; a list of
 * the threads (with a switch to hide each) beside it. Where samples are narrower than a pixel, each pixel column
 * shows how busy its level is there (see level_of_detail.js), never a solid bar. Samples that merged repeated calls
 * (and the children of merged samples) are drawn as totals: laid end to end from their parent's start, each as
 * long as its total, striped and labelled "×N", so that a hot merged child is as wide as its share. The wheel zooms around the pointer, dragging pans (both stop following the live
 * data), hovering describes the sample or, over an aggregated column, what the column holds, and a click selects a
 * sample for the tree table. Runs on the main thread; `draw` is called from the page's animation frame and paints
 * only what is visible. */
(function (viewer) {
  'use strict';

  const { SampleTimes: T, SampleFields: F } = viewer.protocol;
  const { duration, exactDuration, timePoint, colour } = viewer.format;
  const { ThreadLayout, layoutThread, describePixel } = viewer.levelOfDetail;
  const { showTooltip, prepareCanvas } = viewer.pageParts;

  const AXIS_HEIGHT = 22;
  const THREAD_HEADER = 18;
  const LANE = 16;
  const THREAD_GAP = 6;
  const MAX_LANES = 64;    // deeper levels are left out rather than making a row taller than the screen
  const CHAR_WIDTH = 6.4;  // of the 11px label font; close enough to clip labels without measuring each one
  const MIN_SPAN_US = 10;
  const MAX_SPAN_US = 3600e6;
  const BACKGROUND = '#1b1d21';
  const LOG_MARK = '#6cb6ff';
  const MIN_SAMPLE_HOVER_PX = 3;  // a sample narrower than this is described with the rest of its pixel column

  function niceStep(rough) {
    const power = 10 ** Math.floor(Math.log10(rough));
    for (const factor of [1, 2, 5, 10]) if (factor * power >= rough) return factor * power;
    return 10 * power;
  }

  function sameSample(a, b) { return a?.tree === b?.tree && a?.index === b?.index; }
  function sameHit(a, b) {
    if (!a || !b) return a === b;
    if (Boolean(a.pixel) !== Boolean(b.pixel)) return false;
    if (a.pixel) return a.pixel.start === b.pixel.start && a.pixel.level === b.pixel.level && a.pixel.thread === b.pixel.thread;
    return sameSample(a.sample, b.sample);
  }

  class TimelineView {
    constructor({ scroller, canvas, spacer, tooltip, threadList, onSelect = () => {}, onNavigate = () => {} }) {
      Object.assign(this, { scroller, canvas, spacer, tooltip, threadList, onSelect, onNavigate });
      this.layout = new ThreadLayout();
      this.stripes = null;
      this.context = canvas.getContext('2d');
      this.session = null;
      this.viewStart = 0;
      this.viewSpan = 5e6;
      this.follow = true;
      this.rows = [];           // { thread, top, height, lanes } of the shown threads, in content coordinates
      this.hover = null;        // { tree, index }
      this.selected = null;
      this.pointer = null;      // { x, y } in CSS pixels of the canvas while over it
      this.drag = null;
      this.dirty = true;
      this.drawn = { version: -1, names: -1 };
      this.threadListKey = '';
      this.batches = new Map();  // colour -> [x, y, width, height, …], reused from frame to frame
      this.labels = [];          // [name hash, calls, x, y, width, …]
      this.merged = [];          // [x, y, width, …] of merged samples, striped over their colour
      this.lastFrameMs = 0;      // time the latest paint took, for the benchmark
      this.attachInput();
      new ResizeObserver(() => { this.dirty = true; }).observe(scroller);
      // The canvas is only as tall as the scroller and stays in view; scrolling moves the rows drawn on it.
      scroller.addEventListener('scroll', () => { this.dirty = true; });
    }

    setSession(session) {
      this.session = session;
      this.hover = this.selected = null;
      this.follow = session.kind === 'live' && !session.paused;
      if (!this.follow) this.fit();
      this.threadListKey = '';
      this.dirty = true;
    }

    /* Shows everything stored. */
    fit() {
      const timeline = this.session.timeline;
      if (timeline.empty) return;
      const span = Math.max(timeline.end - timeline.start, MIN_SPAN_US);
      this.viewSpan = Math.min(span * 1.02, MAX_SPAN_US);
      this.viewStart = timeline.start - span * 0.01;
      this.dirty = true;
    }

    /* Shows [start, end] with a little room on either side, and stops following. */
    showRange(start, end) {
      const span = Math.min(Math.max(end - start, MIN_SPAN_US), MAX_SPAN_US);
      this.stopFollowing();
      this.viewSpan = Math.min(span * 1.1, MAX_SPAN_US);
      this.viewStart = start - span * 0.05;
      this.dirty = true;
    }

    /* Centres the view on `time`, keeping the zoom, and stops following. */
    centreOn(time) {
      this.stopFollowing();
      this.viewStart = time - this.viewSpan / 2;
      this.dirty = true;
    }

    /* Selects a sample ({ tree, index }), shows it and scrolls its thread into sight. */
    selectSample(selection) {
      this.selected = selection;
      this.showRange(viewer.drawnStart(selection.tree, selection.index), viewer.drawnEnd(selection.tree, selection.index));
      const row = this.rows.find((r) => r.thread.name === selection.tree.threadName);
      if (row) this.scroller.scrollTop = Math.max(0, row.top - AXIS_HEIGHT);
      this.onSelect(selection);
    }

    setFollow(follow) {
      this.follow = follow;
      this.dirty = true;
    }

    width() { return this.scroller.clientWidth; }

    timeAt(x) { return this.viewStart + (x / Math.max(this.width(), 1)) * this.viewSpan; }

    attachInput() {
      const canvas = this.canvas;
      canvas.addEventListener('wheel', (event) => {
        event.preventDefault();
        const x = event.offsetX;
        if (event.shiftKey || Math.abs(event.deltaX) > Math.abs(event.deltaY)) {
          const delta = event.shiftKey ? event.deltaY : event.deltaX;
          this.stopFollowing();
          this.viewStart += (delta / Math.max(this.width(), 1)) * this.viewSpan;
        } else {
          const factor = Math.pow(1.0015, event.deltaY);
          // Zooming is around the pointer, following or not: the data under it stays under it. Following stops,
          // or the right edge would drag the view away at once.
          this.stopFollowing();
          const anchor = x;
          const anchorTime = this.timeAt(anchor);
          this.viewSpan = Math.min(Math.max(this.viewSpan * factor, MIN_SPAN_US), MAX_SPAN_US);
          this.viewStart = anchorTime - (anchor / Math.max(this.width(), 1)) * this.viewSpan;
        }
        this.dirty = true;
      }, { passive: false });
      canvas.addEventListener('mousedown', (event) => {
        if (event.button !== 0) return;
        this.drag = { x: event.offsetX, viewStart: this.viewStart, moved: false };
      });
      window.addEventListener('mousemove', (event) => {
        if (!this.drag) return;
        const rect = canvas.getBoundingClientRect();
        const dx = event.clientX - rect.left - this.drag.x;
        if (Math.abs(dx) > 3) {
          if (!this.drag.moved) this.stopFollowing();
          this.drag.moved = true;
        }
        if (this.drag.moved) {
          this.viewStart = this.drag.viewStart - (dx / Math.max(this.width(), 1)) * this.viewSpan;
          this.dirty = true;
        }
      });
      window.addEventListener('mouseup', (event) => {
        if (!this.drag) return;
        const clicked = !this.drag.moved && event.target === canvas;
        this.drag = null;
        if (clicked) {
          const hit = this.hitTest(event.offsetX, event.offsetY);
          this.selected = hit && hit.sample ? hit.sample : null;
          this.onSelect(this.selected);
          this.dirty = true;
        }
      });
      canvas.addEventListener('mousemove', (event) => {
        this.pointer = { x: event.offsetX, y: event.offsetY, clientX: event.clientX, clientY: event.clientY };
        this.updateHover(event);
      });
      canvas.addEventListener('mouseleave', () => {
        this.pointer = null;
        this.hover = null;
        this.tooltip.hidden = true;
        this.dirty = true;
      });
    }

    stopFollowing() {
      if (this.follow) {
        this.follow = false;
        this.onNavigate();
      }
    }

    /* What lies under a point: { sample: { tree, index }, pixel } where pixel is the description of the column's
     * samples when there are several narrow ones (sample is then the one that takes most of the column), or null. */
    hitTest(x, canvasY) {
      if (!this.session || canvasY < AXIS_HEIGHT) return null;
      const time = this.timeAt(x);
      const y = canvasY + this.scroller.scrollTop;
      const usPerPixel = this.viewSpan / Math.max(this.width(), 1);
      for (const row of this.rows) {
        if (y < row.top + THREAD_HEADER || y >= row.top + row.height) continue;
        const level = Math.floor((y - row.top - THREAD_HEADER) / LANE);
        const sample = this.session.timeline.sampleAt(row.thread, level, time);
        if (sample && (viewer.drawnEnd(sample.tree, sample.index) - viewer.drawnStart(sample.tree, sample.index)) /
          usPerPixel >= MIN_SAMPLE_HOVER_PX) return { sample, pixel: null };
        const column = Math.floor(x);
        const pixel = describePixel(row.thread, level, this.timeAt(column), this.timeAt(column + 1));
        if (pixel.count === 0) return null;
        if (pixel.count === 1) return { sample: pixel.longest, pixel: null };
        pixel.start = this.timeAt(column);
        pixel.span = usPerPixel;
        pixel.level = level;
        pixel.thread = row.thread;
        return { sample: pixel.longest, pixel };
      }
      return null;
    }

    updateHover(event) {
      const hit = this.drag && this.drag.moved ? null : this.hitTest(event.offsetX, event.offsetY);
      if (!sameHit(hit, this.hover)) this.dirty = true;
      this.hover = hit;
      if (!hit) {
        this.tooltip.hidden = true;
        return;
      }
      this.showTooltip(hit, event.clientX, event.clientY);
    }

    tooltipLines({ sample, pixel }) {
      const names = this.session.names;
      if (pixel) {
        const lines = [
          `${pixel.count} samples in this pixel`,
          `thread: ${pixel.thread.name}, level ${pixel.level}`,
          `busy: ${duration(pixel.busy)} of ${duration(pixel.span)} (${Math.round(Math.min(pixel.busy / pixel.span, 1) * 100)} %)`,
        ];
        for (const entry of pixel.names.slice(0, 4)) {
          lines.push(`${names.label(entry.hash)}: ${duration(entry.busy)} in ${entry.count} sample${entry.count === 1 ? '' : 's'}`);
        }
        if (pixel.names.length > 4) lines.push(`and ${pixel.names.length - 4} more names`);
        lines.push('click: the longest of them; wheel: zoom in');
        return lines;
      }
      const { tree, index } = sample;
      const t = index * T.STRIDE;
      const f = index * F.STRIDE;
      const calls = tree.fields[f + F.CALLS];
      const recursion = viewer.protocol.sampleRecursion(tree, index);
      const length = tree.times[t + T.LENGTH];
      const lines = [
        calls > 1 ? `${names.label(tree.fields[f + F.NAME])} ×${calls}` : names.label(tree.fields[f + F.NAME]),
        `thread: ${tree.threadName}${tree.partial ? ' (partial tree)' : ''}`,
        `total: ${exactDuration(length)}`,
        `self: ${exactDuration(tree.times[t + T.SELF])}`,
        `calls: ${calls}`,
        `recursion: ${recursion}`,
        `start: ${timePoint(viewer.protocol.sampleStart(tree, index))}${calls > 1 && recursion === 0 ? ' (of the first call)' : ''}`,
      ];
      if (calls > 1 && recursion === 0) {
        lines.splice(2, 0, `${calls} calls merged into one sample: ${exactDuration(length)} in total, ${exactDuration(length / calls)} per call`);
      }
      if (viewer.drawnAsTotal(tree, index)) {
        lines.push('striped: drawn as a total, as long as its time, laid after its siblings from its parent\'s start; ' +
          'not at the time of its calls');
      }
      return lines;
    }

    showTooltip(hit, clientX, clientY) {
      showTooltip(this.tooltip, this.tooltipLines(hit), clientX, clientY);
    }

    /* Paints when something changed; called every animation frame. */
    draw() {
      const session = this.session;
      if (!session) return;
      const timeline = session.timeline;
      if (this.follow && !timeline.empty) {
        const start = timeline.end - this.viewSpan;
        if (start !== this.viewStart) this.dirty = true;
        this.viewStart = start;
      }
      if (!this.dirty && this.drawn.version === timeline.version && this.drawn.names === session.names.version &&
        this.drawn.logs === session.logs.version) return;
      const began = performance.now();
      this.dirty = false;
      this.drawn.logs = session.logs.version;
      this.drawn.version = timeline.version;
      this.drawn.names = session.names.version;
      this.updateThreadList();

      const width = this.width();
      const threads = timeline.threads.filter((thread) => thread.visible);
      let contentHeight = AXIS_HEIGHT;
      this.rows = threads.map((thread) => {
        const lanes = Math.min(thread.maxLevel + 1, MAX_LANES);
        const row = { thread, top: contentHeight, height: THREAD_HEADER + lanes * LANE, lanes };
        contentHeight += row.height + THREAD_GAP;
        return row;
      });
      const height = Math.max(this.scroller.clientHeight, 60);
      const spacerHeight = `${Math.max(contentHeight - height, 0)}px`;
      if (this.spacer.style.height !== spacerHeight) this.spacer.style.height = spacerHeight;
      const scrollTop = this.scroller.scrollTop;
      const context = prepareCanvas(this.canvas, width, height);
      context.fillStyle = BACKGROUND;
      context.fillRect(0, 0, width, height);
      context.font = '11px system-ui, sans-serif';
      context.textBaseline = 'middle';

      if (timeline.empty) {
        context.fillStyle = '#8a8f98';
        context.fillText(session.kind === 'live' ? 'Waiting for samples…' : 'This recording holds no samples.', 12, 40);
      }
      for (const row of this.rows) {
        if (row.top + row.height > scrollTop && row.top - scrollTop < height) this.drawThread(row, width, row.top - scrollTop);
      }
      this.drawAxis(width, height);
      this.drawLogMarks(width);
      if (this.pointer && !this.drag) {
        // The data moved under a resting pointer: keep the tooltip true to what is under it now.
        const hit = this.hitTest(this.pointer.x, this.pointer.y);
        const changed = !sameHit(hit, this.hover);
        this.hover = hit;
        if (!hit) this.tooltip.hidden = true;
        else if (changed) this.showTooltip(hit, this.pointer.clientX, this.pointer.clientY);
      }
      this.lastFrameMs = performance.now() - began;
    }

    /* A tick under the axis wherever a log line falls, at most one per pixel. */
    drawLogMarks(width) {
      const logs = this.session.logs;
      const lines = logs.lines;
      const scale = width / this.viewSpan;
      const context = this.context;
      context.fillStyle = LOG_MARK;
      let lastPixel = -1;
      context.beginPath();
      for (let i = logs.firstAtOrAfter(this.viewStart); i < lines.length; i++) {
        const time = lines[i].time;
        if (time > this.viewStart + this.viewSpan) break;
        const pixel = Math.floor((time - this.viewStart) * scale);
        if (pixel === lastPixel) continue;
        lastPixel = pixel;
        context.rect(pixel, AXIS_HEIGHT - 6, 1, 6);
      }
      context.fill();
    }

    drawThread(row, width, top) {
      const context = this.context;
      const { thread, lanes } = row;
      context.fillStyle = '#25282d';
      context.fillRect(0, top, width, THREAD_HEADER - 2);
      context.fillStyle = '#d7dae0';
      const deeper = thread.maxLevel + 1 > lanes ? `  ·  the first ${lanes} of ${thread.maxLevel + 1} levels` : '';
      context.fillText(`${thread.name || '(unnamed thread)'}  ·  ${thread.treeCount} trees${deeper}`, 6,
        top + THREAD_HEADER / 2 - 1);

      const scale = width / this.viewSpan;
      const viewStart = this.viewStart;
      const names = this.session.names;
      const laneTop = top + THREAD_HEADER;
      const layout = layoutThread(thread, viewStart, this.viewSpan, width, lanes, this.layout);

      // Aggregated columns first: per level, a bar as tall as the column is busy, in the colour of the name that
      // took most of it. Boxes of wider samples are drawn over them.
      const batches = this.batches;
      for (const batch of batches.values()) batch.length = 0;
      const add = (rgb, x, y, w, h) => {
        let batch = batches.get(rgb);
        if (!batch) batches.set(rgb, batch = []);
        batch.push(x, y, w, h);
      };
      const columns = layout.width;
      for (let level = 0; level < lanes; level++) {
        const y = laneTop + level * LANE;
        // Neighbouring columns of one colour and height are one rectangle: a busy thread zoomed out is a few.
        let runStart = -1;
        let runColour = 0;
        let runHeight = 0;
        for (let column = 0; column <= columns; column++) {
          const cell = level * columns + column;
          const filled = column < columns && layout.counts[cell] > 0;
          const height = filled ? Math.max(1, Math.round(layout.fraction(level, column) * (LANE - 1))) : 0;
          const rgb = filled ? layout.topColour[cell] : 0;
          if (runStart >= 0 && (!filled || rgb !== runColour || height !== runHeight)) {
            add(runColour, runStart, y + LANE - 1 - runHeight, column - runStart, runHeight);
            runStart = -1;
          }
          if (filled && runStart < 0) {
            runStart = column;
            runColour = rgb;
            runHeight = height;
          }
        }
      }
      const labels = this.labels;
      labels.length = 0;
      const merged = this.merged;
      merged.length = 0;
      const boxes = layout.boxes;
      for (let k = 0; k < boxes.length; k += 8) {
        const left = boxes[k];
        const w = boxes[k + 1];
        const y = laneTop + boxes[k + 2] * LANE;
        add(boxes[k + 3], left, y, w - (w > 3 ? 1 : 0), LANE - 1);
        const calls = boxes[k + 5];
        const tree = boxes[k + 6];
        const index = boxes[k + 7];
        if (viewer.drawnAsTotal(tree, index)) merged.push(left, y, w - (w > 3 ? 1 : 0));
        if (w > 24) labels.push(boxes[k + 4], calls, left, y, w);
      }
      for (const [rgb, batch] of batches) {
        if (batch.length === 0) continue;
        context.fillStyle = colour(rgb);
        context.beginPath();
        for (let k = 0; k < batch.length; k += 4) context.rect(batch[k], batch[k + 1], batch[k + 2], batch[k + 3]);
        context.fill();
      }
      if (merged.length > 0) {
        context.fillStyle = this.stripePattern();
        context.beginPath();
        for (let k = 0; k < merged.length; k += 3) context.rect(merged[k], merged[k + 1], merged[k + 2], LANE - 1);
        context.fill();
      }
      context.fillStyle = '#111';
      for (let k = 0; k < labels.length; k += 5) {
        const calls = labels[k + 1];
        const label = calls > 1 ? `${names.label(labels[k])} ×${calls}` : names.label(labels[k]);
        const room = Math.floor((labels[k + 4] - 6) / CHAR_WIDTH);
        if (room < 2) continue;
        context.fillText(label.length > room ? `${label.slice(0, Math.max(room - 1, 1))}…` : label,
          labels[k + 2] + 3, labels[k + 3] + LANE / 2);
      }
      const hovered = this.hover && !this.hover.pixel ? this.hover.sample : null;
      for (const [mark, style] of [[this.selected, '#ffffff'], [hovered, '#ffcc33']]) {
        if (!mark || mark.tree.threadName !== thread.name) continue;
        const drawnStart = viewer.drawnStart(mark.tree, mark.index);
        const x0 = (drawnStart - viewStart) * scale;
        const w = Math.max((viewer.drawnEnd(mark.tree, mark.index) - drawnStart) * scale, 1);
        const level = mark.tree.fields[mark.index * F.STRIDE + F.LEVEL];
        if (level >= lanes) continue;
        context.strokeStyle = style;
        context.lineWidth = 1.5;
        context.strokeRect(x0 + 0.5, laneTop + level * LANE + 0.5, w - 1, LANE - 2);
      }
    }

    /* Dark diagonal stripes laid over a merged sample's colour. */
    stripePattern() {
      if (!this.stripes) {
        const tile = document.createElement('canvas');
        tile.width = tile.height = 6;
        const context = tile.getContext('2d');
        context.strokeStyle = 'rgba(0, 0, 0, 0.28)';
        context.lineWidth = 1.5;
        context.beginPath();
        context.moveTo(-1, 7);
        context.lineTo(7, -1);
        context.stroke();
        this.stripes = this.context.createPattern(tile, 'repeat');
      }
      return this.stripes;
    }

    drawAxis(width, height) {
      const context = this.context;
      context.fillStyle = '#15171a';
      context.fillRect(0, 0, width, AXIS_HEIGHT);
      const step = niceStep(this.viewSpan / Math.max(width / 110, 1));
      const first = Math.ceil(this.viewStart / step) * step;
      const scale = width / this.viewSpan;
      context.fillStyle = '#9aa0a8';
      context.strokeStyle = 'rgba(255,255,255,0.07)';
      context.lineWidth = 1;
      context.beginPath();
      for (let time = first; time <= this.viewStart + this.viewSpan; time += step) {
        const x = Math.round((time - this.viewStart) * scale) + 0.5;
        context.moveTo(x, AXIS_HEIGHT - 6);
        context.lineTo(x, height);
        context.fillText(this.axisLabel(time, step), x + 3, AXIS_HEIGHT / 2);
      }
      context.stroke();
    }

    axisLabel(time, step) {
      const decimals = Math.max(0, Math.min(6, Math.ceil(-Math.log10(step / 1e6))));
      return `${(time / 1e6).toFixed(decimals)} s`;
    }

    updateThreadList() {
      const threads = this.session.timeline.threads;
      const key = threads.map((thread) => `${thread.name}\u0000${thread.visible}`).join('\u0001');
      if (key !== this.threadListKey) {
        this.threadListKey = key;
        this.threadList.replaceChildren(...threads.map((thread) => {
          const item = document.createElement('label');
          item.className = 'thread-item';
          const box = document.createElement('input');
          box.type = 'checkbox';
          box.checked = thread.visible;
          box.addEventListener('change', () => {
            thread.visible = box.checked;
            this.dirty = true;
          });
          const name = document.createElement('span');
          name.className = 'thread-name';
          name.textContent = thread.name || '(unnamed thread)';
          const count = document.createElement('span');
          count.className = 'thread-count';
          item.append(box, name, count);
          return item;
        }));
      }
      threads.forEach((thread, i) => {
        const count = this.threadList.children[i]?.querySelector('.thread-count');
        if (count) count.textContent = `${thread.sampleCount} samples`;
      });
    }
  }

  viewer.TimelineView = TimelineView;
})(globalThis.VantrelViewer ??= {});
