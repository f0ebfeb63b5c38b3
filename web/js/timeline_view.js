/* Timeline view: the flame chart. One row per thread, each sample tree drawn at its time with its descendants
 * stacked below it in their sample colours; a time axis on top; a list of the threads (with a switch to hide each)
 * beside it. The wheel zooms around the pointer, dragging pans, hovering shows a sample's name, total and self time,
 * calls and recursion, and a click selects a sample for the tree table. While the live session is followed the
 * right edge stays at the newest data. Runs on the main thread; `draw` is called from the page's animation frame
 * and paints only what is visible: subtrees narrower than a pixel are one mark, never walked. */
(function (viewer) {
  'use strict';

  const { SampleTimes: T, SampleFields: F } = viewer.protocol;
  const { duration, milliseconds, colour } = viewer.format;

  const AXIS_HEIGHT = 22;
  const THREAD_HEADER = 18;
  const LANE = 16;
  const THREAD_GAP = 6;
  const MAX_LANES = 64;    // deeper levels are left out rather than making a row taller than the screen
  const CHAR_WIDTH = 6.4;  // of the 11px label font; close enough to clip labels without measuring each one
  const MIN_SPAN_US = 10;
  const MAX_SPAN_US = 3600e6;
  const BACKGROUND = '#1b1d21';

  function niceStep(rough) {
    const power = 10 ** Math.floor(Math.log10(rough));
    for (const factor of [1, 2, 5, 10]) if (factor * power >= rough) return factor * power;
    return 10 * power;
  }

  function sameSample(a, b) { return a?.tree === b?.tree && a?.index === b?.index; }

  class TimelineView {
    constructor({ scroller, canvas, spacer, tooltip, threadList, onSelect = () => {}, onNavigate = () => {} }) {
      Object.assign(this, { scroller, canvas, spacer, tooltip, threadList, onSelect, onNavigate });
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
      this.lastPixel = new Float64Array(MAX_LANES);
      this.batches = new Map();  // colour -> [x, y, width, …], reused from frame to frame
      this.labels = [];          // [name hash, x, y, width, …]
      this.attachInput();
      new ResizeObserver(() => { this.dirty = true; }).observe(scroller);
      // The canvas is only as tall as the scroller and stays in view; scrolling moves the rows drawn on it.
      scroller.addEventListener('scroll', () => { this.dirty = true; });
    }

    setSession(session) {
      this.session = session;
      this.hover = this.selected = null;
      this.follow = session.kind === 'live';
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
          const anchor = this.follow ? this.width() : x;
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
          this.selected = this.hitTest(event.offsetX, event.offsetY);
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

    hitTest(x, canvasY) {
      if (!this.session || canvasY < AXIS_HEIGHT) return null;
      const time = this.timeAt(x);
      const y = canvasY + this.scroller.scrollTop;
      for (const row of this.rows) {
        if (y < row.top + THREAD_HEADER || y >= row.top + row.height) continue;
        const level = Math.floor((y - row.top - THREAD_HEADER) / LANE);
        return this.session.timeline.sampleAt(row.thread, level, time);
      }
      return null;
    }

    updateHover(event) {
      const hit = this.drag && this.drag.moved ? null : this.hitTest(event.offsetX, event.offsetY);
      if (!sameSample(hit, this.hover)) this.dirty = true;
      this.hover = hit;
      if (!hit) {
        this.tooltip.hidden = true;
        return;
      }
      this.showTooltip(hit, event.clientX, event.clientY);
    }

    showTooltip({ tree, index }, clientX, clientY) {
      const names = this.session.names;
      const t = index * T.STRIDE;
      const f = index * F.STRIDE;
      const lines = [
        names.label(tree.fields[f + F.NAME]),
        `thread: ${tree.threadName}${tree.partial ? ' (partial tree)' : ''}`,
        `total: ${milliseconds(tree.times[t + T.LENGTH])} ms`,
        `self: ${milliseconds(tree.times[t + T.SELF])} ms`,
        `calls: ${tree.fields[f + F.CALLS]}`,
        `recursion: ${tree.fields[f + F.RECURSION]}`,
        `start: ${duration(tree.times[t + T.START])}`,
      ];
      const tooltip = this.tooltip;
      tooltip.replaceChildren(...lines.map((text, i) => {
        const line = document.createElement('div');
        if (i === 0) line.className = 'tooltip-title';
        line.textContent = text;
        return line;
      }));
      tooltip.hidden = false;
      const x = Math.min(clientX + 14, window.innerWidth - tooltip.offsetWidth - 4);
      const y = clientY + 16 + tooltip.offsetHeight > window.innerHeight ? clientY - tooltip.offsetHeight - 8 : clientY + 16;
      tooltip.style.left = `${x}px`;
      tooltip.style.top = `${y}px`;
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
      if (!this.dirty && this.drawn.version === timeline.version && this.drawn.names === session.names.version) return;
      this.dirty = false;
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
      const ratio = window.devicePixelRatio || 1;
      const canvas = this.canvas;
      if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
        canvas.width = Math.round(width * ratio);
        canvas.height = Math.round(height * ratio);
        canvas.style.width = `${width}px`;
        canvas.style.height = `${height}px`;
      }
      const context = this.context;
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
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
      if (this.pointer && !this.drag) {
        // The data moved under a resting pointer: keep the tooltip true to what is under it now.
        const hit = this.hitTest(this.pointer.x, this.pointer.y);
        const changed = !sameSample(hit, this.hover);
        this.hover = hit;
        if (!hit) this.tooltip.hidden = true;
        else if (changed) this.showTooltip(hit, this.pointer.clientX, this.pointer.clientY);
      }
    }

    drawThread(row, width, top) {
      const context = this.context;
      const { thread, lanes } = row;
      context.fillStyle = '#25282d';
      context.fillRect(0, top, width, THREAD_HEADER - 2);
      context.fillStyle = '#d7dae0';
      const deeper = thread.maxLevel + 1 > lanes ? `  ·  the first ${lanes} of ${thread.maxLevel + 1} levels` : '';
      context.fillText(`${thread.name || '(unnamed thread)'}  ·  ${thread.trees.length} trees${deeper}`, 6,
        top + THREAD_HEADER / 2 - 1);

      const scale = width / this.viewSpan;
      const viewStart = this.viewStart;
      const viewEnd = viewStart + this.viewSpan;
      const names = this.session.names;
      const lastPixel = this.lastPixel;
      lastPixel.fill(-1);
      const laneTop = top + THREAD_HEADER;
      // Rectangles are gathered per colour and filled as one path each: setting a fill style for every sample
      // costs more than the drawing itself when thousands are on screen.
      const batches = this.batches;
      for (const batch of batches.values()) batch.length = 0;
      const labels = this.labels;
      labels.length = 0;
      const add = (rgb, x, y, w) => {
        let batch = batches.get(rgb);
        if (!batch) batches.set(rgb, batch = []);
        batch.push(x, y, w);
      };
      thread.forEachTreeIn(viewStart, viewEnd, (tree) => {
        const { times, fields, count } = tree;
        let i = 0;
        while (i < count) {
          const t = i * T.STRIDE;
          const f = i * F.STRIDE;
          const start = times[t + T.START];
          const end = start + times[t + T.LENGTH];
          if (end < viewStart || start > viewEnd) {
            i = fields[f + F.END];
            continue;
          }
          const level = fields[f + F.LEVEL];
          if (level >= lanes) {
            i = fields[f + F.END];
            continue;
          }
          const x0 = (start - viewStart) * scale;
          const x1 = (end - viewStart) * scale;
          const y = laneTop + level * LANE;
          if (x1 - x0 < 1) {
            // Narrower than a pixel: one mark for the whole subtree, and only one per pixel and level.
            const pixel = Math.floor(x0);
            if (lastPixel[level] !== pixel) {
              lastPixel[level] = pixel;
              add(fields[f + F.COLOUR], pixel, y, 1);
            }
            i = fields[f + F.END];
            continue;
          }
          const left = Math.max(x0, -1);
          const right = Math.min(x1, width + 1);
          add(fields[f + F.COLOUR], left, y, right - left - (right - left > 3 ? 1 : 0));
          if (right - left > 24) labels.push(fields[f + F.NAME], left, y, right - left);
          i++;
        }
      });
      for (const [rgb, batch] of batches) {
        if (batch.length === 0) continue;
        context.fillStyle = colour(rgb);
        context.beginPath();
        for (let k = 0; k < batch.length; k += 3) context.rect(batch[k], batch[k + 1], batch[k + 2], LANE - 1);
        context.fill();
      }
      context.fillStyle = '#111';
      for (let k = 0; k < labels.length; k += 4) {
        const label = names.label(labels[k]);
        const room = Math.floor((labels[k + 3] - 6) / CHAR_WIDTH);
        context.fillText(label.length > room ? `${label.slice(0, Math.max(room - 1, 1))}…` : label,
          labels[k + 1] + 3, labels[k + 2] + LANE / 2);
      }
      for (const [mark, style] of [[this.selected, '#ffffff'], [this.hover, '#ffcc33']]) {
        if (!mark || mark.tree.threadName !== thread.name) continue;
        const t = mark.index * T.STRIDE;
        const x0 = (mark.tree.times[t + T.START] - viewStart) * scale;
        const w = Math.max(mark.tree.times[t + T.LENGTH] * scale, 1);
        const level = mark.tree.fields[mark.index * F.STRIDE + F.LEVEL];
        if (level >= lanes) continue;
        context.strokeStyle = style;
        context.lineWidth = 1.5;
        context.strokeRect(x0 + 0.5, laneTop + level * LANE + 0.5, w - 1, LANE - 2);
      }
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
