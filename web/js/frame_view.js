/* Frame graph: the strip above the timeline with one bar per frame (a top-level sample of the chosen thread and
 * name), as tall as the frame is long, with guides at 16.7 ms and 33.3 ms (60 and 30 frames a second). Bars over a
 * guide turn amber or red, so slow frames stand out, and a bar taller than the strip is cut with a bright cap. The
 * frames the timeline shows are underlaid in a lighter band. A click zooms the timeline to the frame under the
 * pointer and selects it; the thread and name are chosen in two lists, by default the most frequent top-level name
 * of the first thread. The picture holds still while the capture is paused and while the pointer is over the strip
 * (frames keep arriving, but the bars are not laid out again), so that what is clicked is what was seen. Runs on
 * the main thread; redraws when the frames or the timeline's view change, at most a few times a second while live
 * data streams in. */
(function (viewer) {
  'use strict';

  const { defaultFrameChoice, extractFrames, frameBarAt, layoutFrameBars, mostFrequentName } = viewer.frames;
  const { duration, exactDuration, timePoint } = viewer.format;
  const { showTooltip, prepareCanvas, fillOptions } = viewer.pageParts;
  const GUIDES_US = [16667, 33333];
  const HEIGHT = 64;
  const LIVE_REDRAW_MS = 200;

  function barColour(length) {
    if (length > GUIDES_US[1]) return '#ff6b5e';
    if (length > GUIDES_US[0]) return '#e3b341';
    return '#56a8d3';
  }

  class FrameView {
    constructor({ canvas, threadSelect, nameSelect, caption, tooltip, timelineView }) {
      Object.assign(this, { canvas, threadSelect, nameSelect, caption, tooltip, timelineView });
      this.session = null;
      this.choice = null;       // { threadName, hash }
      this.userChose = false;   // the user picked the choice: it is kept while it exists
      this.bars = [];
      this.frames = null;
      this.drawnKey = '';
      this.drawnAt = -Infinity;
      this.optionsKey = '';
      this.hover = -1;
      this.pointerInside = false;
      this.pressed = null;      // the bar under the pointer when the button went down
      this.laidWidth = 0;       // the width the bars were laid out for
      this.lastFrameMs = 0;
      threadSelect.addEventListener('change', () => {
        const thread = this.session.timeline.threadsByName.get(threadSelect.value);
        const hash = thread ? mostFrequentName(thread) : null;
        this.choose(hash === null ? null : { threadName: threadSelect.value, hash });
      });
      nameSelect.addEventListener('change', () => {
        this.choose({ threadName: threadSelect.value, hash: Number(nameSelect.value) >>> 0 });
      });
      // The frame is the one under the pointer when the button went down: a bar that moved meanwhile is not taken.
      // Pointer events carry the position to a fraction of a pixel; mouse events round it to a whole pixel, which
      // on a strip of one-pixel bars can be the neighbour's.
      canvas.addEventListener('pointerdown', (event) => {
        if (event.button === 0) this.pressed = frameBarAt(this.bars, event.offsetX);
      });
      canvas.addEventListener('click', (event) => {
        const bar = this.pressed ?? frameBarAt(this.bars, event.offsetX);
        this.pressed = null;
        this.pick(bar);
      });
      canvas.addEventListener('mouseenter', () => { this.pointerInside = true; });
      canvas.addEventListener('pointermove', (event) => {
        this.pointerInside = true;
        this.showHover(event);
      });
      canvas.addEventListener('mouseleave', () => {
        this.pointerInside = false;
        this.pressed = null;
        this.hover = -1;
        this.tooltip.hidden = true;
        this.drawnKey = '';
      });
      new ResizeObserver(() => { this.drawnKey = ''; }).observe(canvas.parentElement);
    }

    setSession(session) {
      this.session = session;
      this.frames = null;
      this.bars = [];
      this.choice = null;
      this.userChose = false;
      this.optionsKey = '';
      this.drawnKey = '';
    }

    choose(choice) {
      this.choice = choice;
      this.userChose = choice !== null;
      this.optionsKey = '';
      this.drawnKey = '';
    }

    /* Picks the frame of a bar: zooms the timeline to it and selects it. */
    pick(bar) {
      if (!bar) return;
      const tree = this.frames.trees[bar.frame];
      this.timelineView.selectSample({ tree, index: 0 });
      this.drawnKey = '';
    }

    showHover(event) {
      const bar = frameBarAt(this.bars, event.offsetX);
      const frame = bar ? bar.frame : -1;
      if (frame !== this.hover) this.drawnKey = '';
      this.hover = frame;
      if (!bar) {
        this.tooltip.hidden = true;
        return;
      }
      const tree = this.frames.trees[frame];
      const names = this.session.names;
      const lines = [`${names.label(tree.fields[0])} ${frame + 1} of ${this.frames.trees.length}`,
        `length: ${exactDuration(tree.end - tree.start)}`, `start: ${timePoint(tree.start)}`, 'click: show it in the timeline'];
      if (bar.width < 1 || this.frames.trees.length > this.bars.length) lines.splice(1, 0, 'the slowest of the frames in this column');
      showTooltip(this.tooltip, lines, event.clientX, event.clientY);
    }

    /* Keeps the two lists in step with the threads and their top-level names. */
    updateOptions() {
      const timeline = this.session.timeline;
      if (this.choice && !timeline.threadsByName.has(this.choice.threadName)) this.choice = null;
      if (!this.userChose || !this.choice) {
        const fallback = defaultFrameChoice(timeline);
        if (fallback && (!this.choice || this.choice.threadName !== fallback.threadName || this.choice.hash !== fallback.hash)) {
          this.choice = fallback;
        }
      }
      const names = this.session.names;
      const thread = this.choice ? timeline.threadsByName.get(this.choice.threadName) : null;
      const topNames = thread ? [...thread.topNames.keys()].sort((a, b) => names.label(a).localeCompare(names.label(b))) : [];
      const key = `${timeline.threads.map((t) => t.name).join('\u0001')}\u0002${topNames.join(',')}\u0002${names.version}` +
        `\u0002${this.choice?.threadName}\u0002${this.choice?.hash}`;
      if (key === this.optionsKey) return;
      this.optionsKey = key;
      fillOptions(this.threadSelect, timeline.threads.map((t) => [t.name, t.name || '(unnamed thread)']));
      fillOptions(this.nameSelect, topNames.map((hash) => [String(hash), names.label(hash)]));
      if (this.choice) {
        this.threadSelect.value = this.choice.threadName;
        this.nameSelect.value = String(this.choice.hash);
      }
    }

    draw(now = performance.now()) {
      const session = this.session;
      if (!session) return;
      const timeline = session.timeline;
      const view = this.timelineView;
      const live = session.kind === 'live' && !session.closedAt;
      const width = Math.max(this.canvas.parentElement.clientWidth, 10);
      // Paused, or with the pointer over the strip, the frames already laid out stay as they are.
      const hold = this.frames !== null && this.laidWidth === width && (session.paused || this.pointerInside) &&
        this.frames.choice === this.choice;
      const key = `${hold ? 'held' : timeline.version}/${view.viewStart}/${view.viewSpan}/${this.choice?.hash}/` +
        `${this.choice?.threadName}/${session.names.version}/${width}/${this.hover}/${view.selected?.tree?.start}`;
      if (key === this.drawnKey) return;
      // While live trees stream in, the frames are extracted a few times a second, not on every animation frame.
      if (live && !hold && this.drawnKey !== '' && now - this.drawnAt < LIVE_REDRAW_MS) return;
      this.drawnKey = key;
      this.drawnAt = now;
      const began = performance.now();
      if (!hold) this.updateOptions();

      const context = prepareCanvas(this.canvas, width, HEIGHT);
      context.fillStyle = '#15171a';
      context.fillRect(0, 0, width, HEIGHT);
      context.font = '10px system-ui, sans-serif';
      context.textBaseline = 'middle';

      if (!hold) {
        // A frame list of its own: the cached one is shared with later calls and must not be marked.
        this.frames = { ...extractFrames(timeline, this.choice), choice: this.choice };
        this.bars = layoutFrameBars(this.frames, width);
        this.laidWidth = width;
      }
      const { frames, bars } = this;
      const count = frames.lengths.length;
      if (count === 0) {
        context.fillStyle = '#8a8f98';
        context.fillText(timeline.empty ? 'Frames appear here once samples arrive.' : 'No complete top-level samples yet.', 8, HEIGHT / 2);
        this.caption.textContent = '';
        return;
      }
      // The scale fits the slowest frame, but never less than 40 ms, so the guides always show; a frame far
      // slower than most would flatten the rest, so above four times the 99th percentile bars are cut.
      if (frames.top === undefined) {
        const sorted = Float64Array.from(frames.lengths).sort();
        const p99 = viewer.find.percentile(sorted, 0.99);
        frames.top = Math.max(40000, Math.min(sorted[sorted.length - 1], 4 * p99) * 1.08);
      }
      const top = frames.top;
      const scale = (HEIGHT - 4) / top;

      const viewStart = view.viewStart;
      const viewEnd = view.viewStart + view.viewSpan;
      context.fillStyle = 'rgba(108, 182, 255, 0.13)';
      let first = -1;
      let last = -1;
      for (const bar of bars) {
        const tree = frames.trees[bar.frame];
        if (tree.end >= viewStart && tree.start <= viewEnd) {
          if (first < 0) first = bar.x;
          last = bar.x + bar.width;
        }
      }
      if (first >= 0) context.fillRect(first, 0, Math.max(last - first, 2), HEIGHT);

      const selected = view.selected && view.selected.index === 0 ? view.selected.tree : null;
      for (const bar of bars) {
        const length = frames.lengths[bar.frame];
        const height = Math.max(1, Math.min(length * scale, HEIGHT - 2));
        const tree = frames.trees[bar.frame];
        context.fillStyle = tree === selected ? '#ffffff' : bar.frame === this.hover ? '#ffcc33' : barColour(length);
        const w = bar.width >= 3 ? bar.width - 1 : Math.max(bar.width, 1);
        context.fillRect(bar.x, HEIGHT - height, w, height);
        if (length * scale > HEIGHT - 2) {
          context.fillStyle = '#ffffff';
          context.fillRect(bar.x, 0, w, 2);
        }
      }
      context.strokeStyle = 'rgba(255, 255, 255, 0.35)';
      context.setLineDash([3, 3]);
      context.lineWidth = 1;
      context.fillStyle = '#9aa0a8';
      for (const guide of GUIDES_US) {
        const y = Math.round(HEIGHT - guide * scale) + 0.5;
        context.beginPath();
        context.moveTo(0, y);
        context.lineTo(width, y);
        context.stroke();
        context.fillText(duration(guide), 4, y - 6);
      }
      context.setLineDash([]);
      const slow = frames.lengths.reduce((sum, length) => sum + (length > GUIDES_US[0] ? 1 : 0), 0);
      this.caption.textContent = `${count} frames · slowest ${duration(frames.lengths[frames.slowest])} · ` +
        `${slow} over ${duration(GUIDES_US[0])}`;
      this.lastFrameMs = performance.now() - began;  // for the benchmark
    }
  }

  viewer.FrameView = FrameView;
  viewer.FrameView.SLOW_FRAME_US = GUIDES_US[0];  // a frame longer than the first guide is a slow one
  viewer.FrameView.LIVE_REDRAW_MS = LIVE_REDRAW_MS;  // the longest a live strip that does not hold goes unchanged
})(globalThis.VantrelViewer ??= {});
