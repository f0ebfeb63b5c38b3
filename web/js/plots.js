/* Plots view: the numeric properties drawn as line plots under the threads, on the timeline's time axis (the same
 * start, span and width), one row per property whose value changed, each scaled to its own range within the view.
 * Where several snapshots share a pixel column the column shows their lowest and highest value, so a spike is never
 * averaged away. Hovering a row says the value of the snapshot nearest the pointer and when it was taken. Runs on
 * the main thread; it redraws when the timeline's view or the plot store changed, at most a few times a second
 * while live data streams in. */
(function (viewer) {
  'use strict';

  const { duration } = viewer.format;
  const { showTooltip, prepareCanvas } = viewer.pageParts;
  const ROW = 28;
  const MAX_ROWS = 6;
  const LIVE_REDRAW_MS = 100;
  const LINE_COLOURS = ['#6cb6ff', '#e3b341', '#56d364', '#ff7b72', '#d2a8ff', '#76e3ea'];

  class PlotView {
    constructor({ canvas, labels, strip, tooltip, timelineView }) {
      Object.assign(this, { canvas, labels, strip, tooltip, timelineView });
      this.session = null;
      this.rows = [];       // the PlotHistory of each row shown
      this.drawnKey = '';
      this.drawnAt = -Infinity;
      this.labelsKey = '';
      this.lastFrameMs = 0;
      canvas.addEventListener('mousemove', (event) => this.hover(event));
      canvas.addEventListener('mouseleave', () => { this.tooltip.hidden = true; });
    }

    setSession(session) {
      this.session = session;
      this.drawnKey = '';
      this.labelsKey = '';
    }

    label(plot) {
      return plot.names.map((hash) => this.session.names.label(hash)).join(' › ');
    }

    draw(now = performance.now()) {
      if (!this.session) return;
      const store = this.session.plots;
      const view = this.timelineView;
      const width = Math.max(view.width(), 1);
      const key = `${store.version}|${view.viewStart}|${view.viewSpan}|${width}|${this.session.names.version}`;
      if (key === this.drawnKey) return;
      // Live snapshots arrive every frame: the plots keep up without redrawing at the page's frame rate.
      const live = this.session.kind === 'live' && !this.session.paused && view.follow;
      if (live && now - this.drawnAt < LIVE_REDRAW_MS) return;
      const began = performance.now();
      this.drawnKey = key;
      this.drawnAt = now;
      this.rows = [...store.plots.values()].filter((plot) => plot.varies).slice(0, MAX_ROWS);
      this.strip.hidden = this.rows.length === 0;
      if (this.rows.length === 0) return;
      this.updateLabels();
      const height = this.rows.length * ROW;
      const context = prepareCanvas(this.canvas, width, height);
      context.clearRect(0, 0, width, height);
      const start = view.viewStart;
      const span = view.viewSpan;
      this.rows.forEach((plot, row) => {
        const top = row * ROW + 3;
        const plotHeight = ROW - 8;
        context.fillStyle = row % 2 ? '#1e2125' : '#1b1d21';
        context.fillRect(0, row * ROW, width, ROW);
        // The scale is the range within the view, with the point just outside either edge, so the line reaches it.
        const first = Math.max(plot.firstFrom(start) - 1, 0);
        const last = Math.min(plot.firstFrom(start + span) + 1, plot.count);
        let low = Infinity;
        let high = -Infinity;
        for (let i = first; i < last; i++) {
          const value = plot.values[i];
          if (value < low) low = value;
          if (value > high) high = value;
        }
        if (last - first === 0) return;
        if (high === low) { high += 0.5; low -= 0.5; }
        const y = (value) => top + plotHeight - ((value - low) / (high - low)) * plotHeight;
        const x = (time) => ((time - start) / span) * width;
        context.strokeStyle = LINE_COLOURS[row % LINE_COLOURS.length];
        context.lineWidth = 1.25;
        context.beginPath();
        let column = -Infinity;
        let columnLow = 0;
        let columnHigh = 0;
        let lastValue = 0;
        const flush = () => {
          if (column === -Infinity) return;
          context.lineTo(column + 0.5, y(columnLow));
          if (columnHigh !== columnLow) context.lineTo(column + 0.5, y(columnHigh));
          context.lineTo(column + 0.5, y(lastValue));
        };
        for (let i = first; i < last; i++) {
          const px = Math.floor(x(plot.times[i]));
          const value = plot.values[i];
          if (px !== column) {
            flush();
            if (column === -Infinity) context.moveTo(px + 0.5, y(value));
            // A value holds until the next snapshot: the line steps, it does not slope.
            else context.lineTo(px + 0.5, y(lastValue));
            column = px;
            columnLow = columnHigh = value;
          } else {
            if (value < columnLow) columnLow = value;
            if (value > columnHigh) columnHigh = value;
          }
          lastValue = value;
        }
        flush();
        context.stroke();
        context.fillStyle = '#8a8f98';
        context.font = '10px system-ui, sans-serif';
        context.textBaseline = 'top';
        const range = `${viewer.format.integer(Number(high.toPrecision(4)))} … ${viewer.format.integer(Number(low.toPrecision(4)))}`;
        context.fillText(range, width - context.measureText(range).width - 4, row * ROW + 2);
      });
      this.lastFrameMs = performance.now() - began;
    }

    updateLabels() {
      const key = this.rows.map((plot) => plot.key).join(',') + `|${this.session.names.version}`;
      if (key === this.labelsKey) return;
      this.labelsKey = key;
      this.labels.replaceChildren(...this.rows.map((plot, row) => {
        const label = document.createElement('div');
        label.className = 'plot-name';
        label.style.color = LINE_COLOURS[row % LINE_COLOURS.length];
        label.textContent = this.label(plot);
        label.title = label.textContent;
        return label;
      }));
    }

    /* The point of `plot` nearest `time`: its index, or -1. */
    static nearest(plot, time) {
      if (plot.count === 0) return -1;
      const after = plot.firstFrom(time);
      if (after === 0) return 0;
      if (after === plot.count) return plot.count - 1;
      return time - plot.times[after - 1] <= plot.times[after] - time ? after - 1 : after;
    }

    hover(event) {
      const plot = this.rows[Math.floor(event.offsetY / ROW)];
      if (!plot) {
        this.tooltip.hidden = true;
        return;
      }
      const time = this.timelineView.timeAt(event.offsetX);
      const index = PlotView.nearest(plot, time);
      if (index < 0) return;
      showTooltip(this.tooltip, [this.label(plot), `value: ${viewer.format.integer(plot.values[index])}`,
        `at ${duration(plot.times[index])}`], event.clientX, event.clientY);
    }
  }

  viewer.PlotView = PlotView;
})(globalThis.VantrelViewer ??= {});
