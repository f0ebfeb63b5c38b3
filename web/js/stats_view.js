/* Statistics view: the cost of every sample name over the time range the timeline shows (so, when following the
 * live session, over the recent window): calls, total, self, mean per call and the longest single sample, sortable
 * by any column (a click on a header; a second click reverses). Runs on the main thread; the page calls `update`
 * a few times a second, and the per-tree sums it adds up are computed once per tree by the timeline store. */
(function (viewer) {
  'use strict';

  const { milliseconds } = viewer.format;
  const MAX_ROWS = 500;
  const COLUMNS = [
    { key: 'name', title: 'Name', number: false },
    { key: 'calls', title: 'Calls', number: true, text: (row) => String(row.calls) },
    { key: 'total', title: 'Total ms', number: true, text: (row) => milliseconds(row.total) },
    { key: 'self', title: 'Self ms', number: true, text: (row) => milliseconds(row.self) },
    { key: 'mean', title: 'Mean ms', number: true, text: (row) => milliseconds(row.mean) },
    { key: 'max', title: 'Max ms', number: true, text: (row) => milliseconds(row.max) },
  ];

  class StatsView {
    constructor({ head, body, caption }) {
      Object.assign(this, { head, body, caption });
      this.session = null;
      this.sortKey = 'total';
      this.descending = true;
      this.buildHead();
    }

    setSession(session) { this.session = session; }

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

    /* Recomputes over [start, end] (microseconds). */
    update(start, end) {
      this.forceUpdate = false;
      const session = this.session;
      const names = session.names;
      const rows = session.timeline.aggregate(start, end);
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
      this.caption.textContent = rows.length === 0
        ? 'No samples in the shown time range.'
        : `${rows.length} names over the ${viewer.format.duration(end - start)} shown` +
          (rows.length > MAX_ROWS ? ` (first ${MAX_ROWS} listed)` : '');
      this.body.replaceChildren(...rows.slice(0, MAX_ROWS).map((data) => {
        const row = document.createElement('tr');
        for (const column of COLUMNS) {
          const cell = document.createElement('td');
          cell.textContent = column.number ? column.text(data) : data.name;
          cell.className = column.number ? 'number' : 'name';
          row.append(cell);
        }
        return row;
      }));
    }
  }

  viewer.StatsView = StatsView;
})(globalThis.VantrelViewer ??= {});
