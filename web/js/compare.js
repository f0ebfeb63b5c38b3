/* Compare: two captures side by side (two recordings, or a recording and the live capture), over all threads or
 * one. Per sample name: the calls, and the mean, median and 99th percentile (nearest rank) of its samples' lengths
 * in each capture, with the change from the first to the second; a click on a name overlays the two captures'
 * histograms of that name's lengths. The measures are those of `vantrel-capture diff`, so the page and the
 * command line tell the same story. The measures of a capture are
 * worked out once per version of its timeline (a live capture, or a recording still loading, at most every two seconds). Runs on the main
 * thread. */
(function (viewer) {
  'use strict';

  const { SampleTimes: T, SampleFields: F } = viewer.protocol;
  const { duration } = viewer.format;
  const { prepareCanvas, fillOptions } = viewer.pageParts;
  const LIVE_REFRESH_MS = 2000;
  const BINS = 48;
  const HISTOGRAM_HEIGHT = 90;
  const MAX_ROWS = 500;
  const COLOURS = ['#56a8d3', '#e3b341'];
  const ALL_THREADS = '\u0000all';

  /* Per name: { hash, samples, calls, total, mean, median, p99, values } over the trees of `timeline` (on the
   * thread named `threadName`, or on all), where values are the sample lengths in increasing order. These are the
   * measures `vantrel-capture stats` and `diff` give: per sample, a merged sample being one sample that holds all
   * its calls, and a sample inside a sample of the same name part of that one's time, not a sample of its own. */
  function captureMeasures(timeline, threadName = null) {
    const byName = new Map();
    let latestAt = new Uint32Array(64);
    for (const thread of timeline.threads) {
      if (threadName !== null && thread.name !== threadName) continue;
      thread.ensureSorted();
      for (let k = thread.head; k < thread.items.length; k++) {
        const { fields, times, count, maxLevel } = thread.items[k];
        if (latestAt.length <= maxLevel) latestAt = new Uint32Array(2 * (maxLevel + 1));
        for (let i = 0; i < count; i++) {
          const level = fields[i * F.STRIDE + F.LEVEL];
          latestAt[level] = i;  // in pre-order, the ancestors are the latest samples of the levels above
          const hash = fields[i * F.STRIDE + F.NAME];
          let entry = byName.get(hash);
          if (!entry) byName.set(hash, entry = { hash, samples: 0, values: new Float64Array(16), calls: 0, total: 0 });
          entry.calls += fields[i * F.STRIDE + F.CALLS];
          let nested = false;
          for (let up = 0; up < level; up++) {
            if (fields[latestAt[up] * F.STRIDE + F.NAME] === hash) { nested = true; break; }
          }
          if (nested) continue;
          if (entry.samples === entry.values.length) {
            const values = new Float64Array(entry.samples * 2);
            values.set(entry.values);
            entry.values = values;
          }
          const length = times[i * T.STRIDE + T.LENGTH];
          entry.values[entry.samples++] = length;
          entry.total += length;
        }
      }
    }
    for (const entry of byName.values()) {
      entry.values = entry.values.subarray(0, entry.samples).sort();
      entry.mean = entry.samples > 0 ? entry.total / entry.samples : NaN;
      entry.median = viewer.find.percentile(entry.values, 0.5);
      entry.p99 = viewer.find.percentile(entry.values, 0.99);
    }
    return byName;
  }

  /* The relative change from a to b, as a fraction (NaN where either is missing or a is 0). */
  function change(a, b) {
    if (!Number.isFinite(a) || !Number.isFinite(b) || a === 0) return NaN;
    return (b - a) / a;
  }

  /* Rows of the comparison: one per name in either capture, the heaviest (largest total in either) first. */
  function compareMeasures(first, second) {
    const hashes = new Set([...first.keys(), ...second.keys()]);
    const rows = [];
    for (const hash of hashes) {
      const a = first.get(hash) ?? null;
      const b = second.get(hash) ?? null;
      rows.push({ hash, a, b, weight: Math.max(a ? a.total : 0, b ? b.total : 0),
        mean: change(a?.mean, b?.mean), median: change(a?.median, b?.median), p99: change(a?.p99, b?.p99) });
    }
    rows.sort((x, y) => y.weight - x.weight || x.hash - y.hash);
    return rows;
  }

  /* Counts of both entries' sample lengths in BINS bins over their common range: from the shortest to a little past
   * the larger 99th percentile, so that one preempted sample does not squeeze the rest into the first bin; longer
   * samples count in the last bin (`clipped` says whether there are any). */
  function overlaidHistograms(a, b) {
    let low = Infinity;
    let high = -Infinity;
    let longest = -Infinity;
    for (const entry of [a, b]) {
      if (!entry || entry.samples === 0) continue;
      low = Math.min(low, entry.values[0]);
      high = Math.max(high, entry.p99);
      longest = Math.max(longest, entry.values[entry.samples - 1]);
    }
    high = Math.min(longest, low + (high - low) * 1.25);
    const clipped = longest > high;
    const counts = [a, b].map((entry) => {
      const bins = new Float64Array(BINS);
      if (!entry) return bins;
      const width = (high - low) / BINS;
      for (let i = 0; i < entry.samples; i++) {
        const bin = width > 0 ? Math.min(Math.floor((entry.values[i] - low) / width), BINS - 1) : 0;
        bins[bin]++;
      }
      return bins;
    });
    return { low, high, counts, clipped };
  }

  function percentText(fraction) {
    if (!Number.isFinite(fraction)) return '';
    const percent = fraction * 100;
    return `${percent > 0 ? '+' : ''}${Math.abs(percent) >= 100 ? percent.toFixed(0) : percent.toFixed(1)} %`;
  }

  class CompareView {
    constructor({ firstSelect, secondSelect, threadSelect, caption, histogram, histogramCaption, head, body, sessions }) {
      Object.assign(this, { firstSelect, secondSelect, threadSelect, caption, histogram, histogramCaption, head, body, sessions });
      this.threadsKey = '';
      threadSelect.addEventListener('change', () => { this.shownKey = ''; });
      this.measures = new WeakMap();  // session -> { version, at, thread, byName }
      this.listKey = '';
      this.shownKey = '';
      this.chosen = null;  // name hash whose histograms are shown
      this.rows = [];
      for (const select of [firstSelect, secondSelect]) {
        select.addEventListener('change', () => {
          select.dataset.chosen = select.selectedOptions[0]?.textContent ?? '';
          this.shownKey = '';
        });
      }
      const row = document.createElement('tr');
      for (const [title, number] of [['Name', false], ['Calls', true], ['', true], ['Mean', true], ['', true], ['Δ', true],
        ['Median', true], ['', true], ['Δ', true], ['p99', true], ['', true], ['Δ', true]]) {
        const cell = document.createElement('th');
        cell.textContent = title;
        if (number) cell.className = 'number';
        row.append(cell);
      }
      head.replaceChildren(row);
    }

    setSession() {}

    /* The measures of `session`, worked out again when its timeline changed. */
    measuresOf(session, now) {
      const cached = this.measures.get(session);
      const version = session.timeline.version;
      const thread = this.threadSelect.value === ALL_THREADS ? null : this.threadSelect.value;
      if (cached && cached.thread === thread &&
        (cached.version === version || ((session.kind === 'live' || session.loading) && now - cached.at < LIVE_REFRESH_MS))) return cached;
      const fresh = { version, at: now, thread, byName: captureMeasures(session.timeline, thread) };
      this.measures.set(session, fresh);
      return fresh;
    }

    updateList() {
      const entries = this.sessions();
      const key = entries.map(([, text]) => text).join('\u0001');
      if (key === this.listKey) return entries;
      this.listKey = key;
      for (const [select, fallback] of [[this.firstSelect, Math.max(entries.length - 2, 0)], [this.secondSelect, entries.length - 1]]) {
        // A capture the user chose stays chosen while it is there; otherwise the two latest are compared.
        fillOptions(select, entries.map(([, text], i) => [String(i), text]));
        const keep = select.dataset.chosen ? entries.findIndex(([, text]) => text === select.dataset.chosen) : -1;
        select.value = String(keep >= 0 ? keep : fallback);
      }
      return entries;
    }

    /* Called a few times a second while the tab is shown. */
    update(now = performance.now()) {
      const entries = this.updateList();
      const first = entries[Number(this.firstSelect.value)]?.[0];
      const second = entries[Number(this.secondSelect.value)]?.[0];
      if (!first || !second) {
        this.caption.textContent = 'Open a recording to compare it with the live capture, or two recordings.';
        this.body.replaceChildren();
        this.rows = [];
        return;
      }
      this.updateThreads(first, second);
      const a = this.measuresOf(first, now);
      const b = this.measuresOf(second, now);
      const key = `${this.firstSelect.value}|${this.secondSelect.value}|${this.threadSelect.value}|${a.at}|${b.at}|${first.names.version}|${second.names.version}|${this.chosen}`;
      if (key === this.shownKey) return;
      this.shownKey = key;
      this.names = (hash) => (first.names.has(hash) ? first.names.label(hash) : second.names.label(hash));
      this.rows = compareMeasures(a.byName, b.byName);
      this.caption.textContent = first === second
        ? 'The same capture on both sides: choose another in one of the lists.'
        : `${a.byName.size} names in the first, ${b.byName.size} in the second; Δ is the change from the first to the second`;
      this.body.replaceChildren(...this.rows.slice(0, MAX_ROWS).map((row) => this.row(row)));
      if (this.chosen === null && this.rows.length > 0) this.chosen = this.rows[0].hash;
      this.drawHistogram();
    }

    /* The threads of either capture, by name. */
    updateThreads(first, second) {
      const names = [...new Set([...first.timeline.threads, ...second.timeline.threads].map((thread) => thread.name))];
      const key = names.join('\u0001');
      if (key === this.threadsKey) return;
      this.threadsKey = key;
      const chosen = this.threadSelect.value;
      fillOptions(this.threadSelect, [[ALL_THREADS, 'all threads'], ...names.map((name) => [name, name || '(unnamed thread)'])]);
      this.threadSelect.value = names.includes(chosen) ? chosen : ALL_THREADS;
    }

    row(entry) {
      const row = document.createElement('tr');
      row.className = 'openable';
      if (entry.hash === this.chosen) row.classList.add('selected');
      const { a, b } = entry;
      const cells = [[this.names(entry.hash), 'name'],
        [a ? String(a.calls) : '–', 'number'], [b ? String(b.calls) : '–', 'number']];
      for (const measure of ['mean', 'median', 'p99']) {
        cells.push([a ? duration(a[measure]) : '–', 'number'], [b ? duration(b[measure]) : '–', 'number']);
        const fraction = entry[measure];
        cells.push([percentText(fraction), `number change${fraction > 0.05 ? ' slower' : fraction < -0.05 ? ' faster' : ''}`]);
      }
      for (const [text, className] of cells) {
        const cell = document.createElement('td');
        cell.className = className;
        cell.textContent = text;
        row.append(cell);
      }
      row.addEventListener('click', () => {
        this.chosen = entry.hash;
        this.shownKey = '';
      });
      return row;
    }

    drawHistogram() {
      const canvas = this.histogram;
      const width = Math.max(canvas.parentElement.clientWidth - 16, 50);
      const context = prepareCanvas(canvas, width, HISTOGRAM_HEIGHT);
      context.clearRect(0, 0, width, HISTOGRAM_HEIGHT);
      const entry = this.rows.find((row) => row.hash === this.chosen);
      if (!entry) {
        this.histogramCaption.textContent = '';
        return;
      }
      this.histogramCaption.textContent = `${this.names(entry.hash)}: sample lengths, first capture ■ blue, second ■ amber`;
      const { low, high, counts, clipped } = overlaidHistograms(entry.a, entry.b);
      const plot = HISTOGRAM_HEIGHT - 14;
      const barWidth = width / BINS;
      counts.forEach((bins, side) => {
        let most = 0;
        for (const count of bins) most = Math.max(most, count);
        if (most === 0) return;
        context.fillStyle = COLOURS[side];
        context.globalAlpha = side === 0 ? 0.85 : 0.55;
        for (let i = 0; i < BINS; i++) {
          if (bins[i] === 0) continue;
          // Square-root heights, each capture to its own tallest bin: the shapes compare, whatever the call counts.
          const height = Math.max(1, Math.sqrt(bins[i] / most) * plot);
          context.fillRect(i * barWidth, plot - height, Math.max(barWidth - 1, 1), height);
        }
      });
      context.globalAlpha = 1;
      const x = (value) => (high > low ? ((value - low) / (high - low)) * width : width / 2);
      [entry.a, entry.b].forEach((side, i) => {
        if (!side) return;
        context.fillStyle = COLOURS[i];
        context.fillRect(Math.min(Math.round(x(side.p99)), width - 1), 0, 1, plot);
      });
      context.fillStyle = '#9aa0a8';
      context.font = '10px system-ui, sans-serif';
      context.textBaseline = 'top';
      if (Number.isFinite(low)) {
        context.fillText(duration(low), 0, plot + 2);
        const highText = clipped ? `${duration(high)} and longer` : duration(high);
        context.fillText(highText, width - context.measureText(highText).width, plot + 2);
      }
    }
  }

  viewer.CompareView = CompareView;
  viewer.compare = Object.freeze({ captureMeasures, compareMeasures, overlaidHistograms, change });
})(globalThis.VantrelViewer ??= {});
