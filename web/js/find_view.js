/* Find view: type a sample name and see every instance of it in the capture, slowest first, with thread, start and
 * duration; a histogram of the durations with the mean, median, 99th percentile and maximum above it. A click on a
 * row zooms the timeline to that instance and selects it. Runs on the main thread; the search runs when the text
 * changes (after a short pause in typing) and, for a live capture, again at most once a second. Names reach the
 * page as text only. */
(function (viewer) {
  'use strict';

  const { matchingHashes, findInstances } = viewer.find;
  const { duration, exactDuration, timePoint } = viewer.format;
  const { prepareCanvas } = viewer.pageParts;
  const TYPING_PAUSE_MS = 150;
  const LIVE_REFRESH_MS = 1000;
  const MAX_ROWS = 500;
  const HISTOGRAM_HEIGHT = 70;

  class FindView {
    constructor({ input, names, caption, summary, histogram, body, timelineView }) {
      Object.assign(this, { input, names, caption, summary, histogram, body, timelineView });
      this.session = null;
      this.result = null;
      this.searchedText = null;
      this.searchedAt = -Infinity;
      this.searchedVersion = -1;
      this.typedAt = 0;
      this.namesVersion = -1;
      input.addEventListener('input', () => { this.typedAt = performance.now(); });
    }

    setSession(session) {
      this.session = session;
      this.searchedText = null;
      this.namesVersion = -1;
    }

    /* Opens the search for `name` (from the statistics). */
    search(name) {
      this.input.value = name;
      this.typedAt = 0;
      this.searchedText = null;
    }

    update(now = performance.now()) {
      const session = this.session;
      if (!session) return;
      if (session.names.version !== this.namesVersion) {
        this.namesVersion = session.names.version;
        const labels = [...session.names.names.values()].sort((a, b) => a.localeCompare(b)).slice(0, 5000);
        this.names.replaceChildren(...labels.map((label) => {
          const option = document.createElement('option');
          option.value = label;
          return option;
        }));
      }
      const text = this.input.value;
      if (now - this.typedAt < TYPING_PAUSE_MS) return;
      const stale = session.timeline.version !== this.searchedVersion && now - this.searchedAt >= LIVE_REFRESH_MS;
      if (text === this.searchedText && !stale) return;
      this.searchedText = text;
      this.searchedAt = now;
      this.searchedVersion = session.timeline.version;
      const hashes = matchingHashes(session.names, text);
      if (hashes.size === 0) {
        this.result = null;
        this.caption.textContent = text.trim() === '' ? 'Type a sample name.' : `No sample name matches "${text}".`;
        this.summary.textContent = '';
        this.body.replaceChildren();
        this.drawHistogram(null);
        return;
      }
      const result = this.result = findInstances(session.timeline, hashes, { limit: MAX_ROWS });
      const labels = [...hashes].map((hash) => session.names.label(hash));
      this.caption.textContent = `${result.total} instances of ${labels.slice(0, 3).join(', ')}` +
        `${labels.length > 3 ? ` and ${labels.length - 3} more names` : ''}` +
        (result.total > MAX_ROWS ? ` (the ${MAX_ROWS} slowest listed)` : '');
      const s = result.statistics;
      this.summary.textContent = result.total === 0 ? '' :
        `mean ${duration(s.mean)} · median ${duration(s.median)} · 99th percentile ${duration(s.p99)} · max ${duration(s.max)}`;
      this.drawHistogram(result);
      this.body.replaceChildren(...result.instances.map((instance) => this.row(instance)));
    }

    row(instance) {
      const row = document.createElement('tr');
      row.className = 'openable';
      const cells = [
        [instance.thread || '(unnamed thread)', 'name'],
        [timePoint(instance.start), 'number'],
        [exactDuration(instance.length), 'number'],
        [String(instance.tree.fields[instance.index * viewer.protocol.SampleFields.STRIDE + viewer.protocol.SampleFields.CALLS]), 'number'],
      ];
      for (const [text, className] of cells) {
        const cell = document.createElement('td');
        cell.className = className;
        cell.textContent = text;
        row.append(cell);
      }
      row.addEventListener('click', () => {
        for (const other of this.body.querySelectorAll('tr.selected')) other.classList.remove('selected');
        row.classList.add('selected');
        this.timelineView.selectSample({ tree: instance.tree, index: instance.index });
      });
      return row;
    }

    drawHistogram(result) {
      const canvas = this.histogram;
      const width = Math.max(canvas.parentElement.clientWidth - 16, 50);
      const context = prepareCanvas(canvas, width, HISTOGRAM_HEIGHT);
      context.clearRect(0, 0, width, HISTOGRAM_HEIGHT);
      if (!result || result.total === 0) return;
      const { counts, low, high, log, position } = result.histogram;
      let most = 1;
      for (const count of counts) most = Math.max(most, count);
      const barWidth = width / counts.length;
      const plot = HISTOGRAM_HEIGHT - 14;
      context.fillStyle = '#56a8d3';
      for (let i = 0; i < counts.length; i++) {
        if (counts[i] === 0) continue;
        // Square-root heights: a bin of one slow instance stays visible beside a bin of thousands.
        const height = Math.max(1, Math.sqrt(counts[i] / most) * plot);
        context.fillRect(i * barWidth, plot - height, Math.max(barWidth - 1, 1), height);
      }
      const s = result.statistics;
      const x = (value) => position(value) * width;
      for (const [value, style] of [[s.median, '#ffffff'], [s.mean, '#e3b341'], [s.p99, '#ff6b5e']]) {
        context.fillStyle = style;
        context.fillRect(Math.min(Math.round(x(value)), width - 1), 0, 1, plot);
      }
      context.fillStyle = '#9aa0a8';
      context.font = '10px system-ui, sans-serif';
      context.textBaseline = 'top';
      context.fillText(duration(low), 0, plot + 2);
      if (log) {
        // Decades between the ends, so that a log scale reads as one.
        context.fillStyle = 'rgba(255, 255, 255, 0.25)';
        for (let decade = 10 ** Math.ceil(Math.log10(Math.max(low, 1e-3))); decade < high; decade *= 10) {
          const at = Math.round(x(decade));
          context.fillRect(at, plot, 1, 4);
          if (at > 60 && at < width - 60) context.fillText(duration(decade), at + 2, plot + 2);
        }
        context.fillStyle = '#9aa0a8';
        context.fillText('log scale', width / 2 - 20, 0);
      }
      const highText = duration(high);
      context.fillText(highText, width - context.measureText(highText).width, plot + 2);
    }
  }

  viewer.FindView = FindView;
})(globalThis.VantrelViewer ??= {});
