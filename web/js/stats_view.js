/* Statistics view: the cost of every sample name over the time range the timeline shows (so, when following the
 * live session, over the recent window), across the visible threads or on one thread chosen in a list: samples,
 * calls, total, self, and the mean and longest sample, sortable by any column (a click on a header; a second click
 * reverses). Mean and max are both per sample, as labelled: a sample that merged repeated calls is one sample
 * holding their sum, so a per-call max cannot be known; its mean per call is in the cell's tooltip. A click on a
 * row opens Find for that name. Runs on the main thread; the page calls `update` a few times a second, and the
 * per-tree sums it adds up are computed once per tree by the timeline store. The table's rows are written over in
 * place, and only where a text changed: a row must never be replaced between a press and its release. */
(function (viewer) {
  'use strict';

  const { duration } = viewer.format;
  const ALL_THREADS = '\u0000all';
  const MAX_ROWS = 500;
  const COLUMNS = [
    { key: 'name', title: 'Name', number: false },
    { key: 'samples', title: 'Samples', number: true, text: (row) => String(row.samples) },
    { key: 'calls', title: 'Calls', number: true, text: (row) => String(row.calls) },
    { key: 'total', title: 'Total', number: true, text: (row) => duration(row.total) },
    { key: 'self', title: 'Self', number: true, text: (row) => duration(row.self) },
    { key: 'mean', title: 'Mean / sample', number: true, text: (row) => duration(row.mean),
      hint: (row) => `${duration(row.calls > 0 ? row.total / row.calls : 0)} per call` },
    { key: 'max', title: 'Max / sample', number: true, text: (row) => duration(row.max) },
  ];

  class StatsView {
    constructor({ head, body, caption, threadSelect, onFind = () => {} }) {
      Object.assign(this, { head, body, caption, threadSelect, onFind });
      this.threadsKey = '';
      threadSelect.addEventListener('change', () => { this.forceUpdate = true; });
      this.session = null;
      this.sortKey = 'total';
      this.descending = true;
      this.shows = 0;         // how many times rows were computed and shown: one more shows data newer than before
      this.pressed = null;    // { row, name }: the row under the pointer when the button went down, and its name
      this.buildHead();
      // A click opens the name the row showed when the button went down: the rows' texts may change meanwhile.
      body.addEventListener('mousedown', (event) => {
        const row = event.button === 0 ? event.target.closest('tr') : null;
        this.pressed = row ? { row, name: row.dataset.name } : null;
      });
      body.addEventListener('click', (event) => {
        const row = event.target.closest('tr');
        const pressed = this.pressed;
        this.pressed = null;
        if (row && body.contains(row)) this.onFind(pressed?.row === row ? pressed.name : row.dataset.name);
      });
    }

    setSession(session) {
      this.session = session;
      this.threadsKey = '';
    }

    /* The list of threads: all of them (the visible ones), or one. */
    updateThreads() {
      const threads = this.session.timeline.threads;
      const key = threads.map((thread) => thread.name).join('\u0001');
      if (key === this.threadsKey) return;
      this.threadsKey = key;
      const chosen = this.threadSelect.value;
      viewer.pageParts.fillOptions(this.threadSelect, [[ALL_THREADS, 'all visible threads'],
        ...threads.map((thread) => [thread.name, thread.name || '(unnamed thread)'])]);
      this.threadSelect.value = threads.some((thread) => thread.name === chosen) ? chosen : ALL_THREADS;
    }

    buildHead() {
      const row = document.createElement('tr');
      for (const column of COLUMNS) {
        const cell = document.createElement('th');
        cell.dataset.key = column.key;
        cell.textContent = column.title;
        if (column.number) cell.className = 'number';
        cell.addEventListener('click', () => {
          if (this.sortKey === column.key) this.descending = !this.descending;
          else {
            this.sortKey = column.key;
            this.descending = column.number;
          }
          this.forceUpdate = true;
        });
        row.append(cell);
      }
      this.head.replaceChildren(row);
    }

    /* Starts a recomputation over [start, end] (microseconds) unless one is still running; `step` carries it on. */
    update(start, end) {
      this.forceUpdate = false;
      if (this.job && this.job.session === this.session) return;
      this.updateThreads();
      const only = this.threadSelect.value === ALL_THREADS ? null : this.session.timeline.threadsByName.get(this.threadSelect.value);
      this.job = { session: this.session, start, end, only, steps: this.session.timeline.aggregateSteps(start, end, only ?? null) };
      this.step();
    }

    /* Works on the running recomputation for about `budgetMs` and shows the rows once it is done: a wide range of
     * a large capture takes several frames instead of freezing one. */
    step(budgetMs = 6) {
      const job = this.job;
      if (!job) return;
      if (job.session !== this.session) {
        this.job = null;
        return;
      }
      const deadline = performance.now() + budgetMs;
      let step;
      do step = job.steps.next(); while (!step.done && performance.now() < deadline);
      if (!step.done) return;
      this.job = null;
      this.show(step.value, job.start, job.end, job.only);
    }

    show(rows, start, end, only) {
      const names = this.session.names;
      for (const row of rows) row.name = names.label(row.hash);
      const key = this.sortKey;
      const sign = this.descending ? -1 : 1;
      rows.sort(key === 'name'
        ? (a, b) => sign * a.name.localeCompare(b.name)
        : (a, b) => sign * (a[key] - b[key]) || a.name.localeCompare(b.name));
      for (const cell of this.head.querySelectorAll('th')) {
        cell.classList.toggle('sorted', cell.dataset.key === key);
        cell.classList.toggle('descending', cell.dataset.key === key && this.descending);
      }
      setText(this.caption, rows.length === 0
        ? 'No samples in the shown time range.'
        : `${rows.length} names over the ${duration(end - start)} shown${only ? ` on ${only.name || '(unnamed thread)'}` : ''}` +
          (rows.length > MAX_ROWS ? ` (first ${MAX_ROWS} listed)` : ''));
      // The rows already on the page stay and only the texts that differ are written, so a table whose numbers
      // did not change is not touched, and a row pressed as new numbers arrive is still there when it is released.
      const shown = rows.slice(0, MAX_ROWS);
      const existing = this.body.rows;
      while (existing.length > shown.length) existing[existing.length - 1].remove();
      shown.forEach((data, i) => {
        const row = existing[i] ?? this.body.appendChild(newRow());
        setAttribute(row, 'data-name', data.name);
        setAttribute(row, 'title', `Find every ${data.name}`);
        COLUMNS.forEach((column, c) => {
          const cell = row.cells[c];
          setText(cell, column.number ? column.text(data) : data.name);
          if (column.hint) setAttribute(cell, 'title', column.hint(data));
        });
      });
      this.shows++;
    }
  }

  /* An empty row of the table: a cell per column. The rows' clicks are heard by the table's body. */
  function newRow() {
    const row = document.createElement('tr');
    row.className = 'openable';
    for (const column of COLUMNS) {
      const cell = document.createElement('td');
      cell.className = column.number ? 'number' : 'name';
      row.append(cell);
    }
    return row;
  }

  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  function setAttribute(element, name, value) {
    if (element.getAttribute(name) !== value) element.setAttribute(name, value);
  }

  viewer.StatsView = StatsView;
})(globalThis.VantrelViewer ??= {});
