/* Tree view: the hierarchical table of the sample tree selected in the timeline (name, total, self, calls,
 * recursion), opened along the path to the selected sample; a row's triangle opens and closes it. Runs on the main
 * thread and rebuilds its rows only when the selection, the opened rows or the known names change; at most
 * MAX_ROWS rows are shown, so a huge tree cannot stall the page. Names reach the page as text only. */
(function (viewer) {
  'use strict';

  const { SampleTimes: T, SampleFields: F, NO_PARENT, sampleColour, sampleRecursion, sampleParent } = viewer.protocol;
  const { duration } = viewer.format;
  const MAX_ROWS = 2000;

  class TreeView {
    constructor({ body, caption }) {
      this.body = body;
      this.caption = caption;
      this.session = null;
      this.selection = null;
      this.open = new Set();
      this.shownKey = '';
      this.clear();
    }

    setSession(session) {
      this.session = session;
      this.select(null);
    }

    select(selection) {
      this.selection = selection;
      this.open = new Set();
      if (selection) {
        const { tree } = selection;
        this.open.add(0);
        // The selected sample and its ancestors are open, so that its row and its children are on screen.
        for (let i = selection.index; i !== NO_PARENT; i = sampleParent(tree, i)) this.open.add(i);
      }
      this.shownKey = '';
    }

    clear() {
      this.caption.textContent = 'Click a sample in the timeline to see its tree.';
      this.body.replaceChildren();
    }

    update() {
      const selection = this.selection;
      if (!selection) {
        if (this.shownKey !== 'none') {
          this.shownKey = 'none';
          this.clear();
        }
        return;
      }
      const key = `${this.session.names.version}/${[...this.open].join(',')}`;
      if (key === this.shownKey) return;
      this.shownKey = key;

      const { tree } = selection;
      const names = this.session.names;
      const rootName = names.label(tree.fields[F.NAME]);
      this.caption.textContent = `${rootName} on ${tree.threadName || '(unnamed thread)'}: ${tree.count} samples,` +
        ` ${duration(tree.times[T.LENGTH])}${tree.partial ? ' (partial tree)' : ''}`;

      const rows = [];
      const addRows = (index) => {
        if (rows.length >= MAX_ROWS) return;
        rows.push(this.row(tree, index, index === selection.index));
        if (!this.open.has(index)) return;
        const end = tree.fields[index * F.STRIDE + F.END];
        for (let child = index + 1; child < end; child = tree.fields[child * F.STRIDE + F.END]) addRows(child);
      };
      addRows(0);
      if (rows.length >= MAX_ROWS) {
        const more = document.createElement('tr');
        const cell = document.createElement('td');
        cell.colSpan = 5;
        cell.textContent = `Only the first ${MAX_ROWS} rows are shown; close some to see others.`;
        more.append(cell);
        rows.push(more);
      }
      this.body.replaceChildren(...rows);
    }

    row(tree, index, selected) {
      const t = index * T.STRIDE;
      const f = index * F.STRIDE;
      const hasChildren = tree.fields[f + F.END] > index + 1;
      const row = document.createElement('tr');
      if (selected) row.className = 'selected';
      const nameCell = document.createElement('td');
      nameCell.className = 'name';
      nameCell.style.paddingLeft = `${4 + tree.fields[f + F.LEVEL] * 14}px`;
      const toggle = document.createElement('span');
      toggle.className = 'toggle';
      toggle.textContent = hasChildren ? (this.open.has(index) ? '▾' : '▸') : '';
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.style.background = viewer.format.colour(sampleColour(tree.fields, index));
      const name = document.createElement('span');
      const calls = tree.fields[f + F.CALLS];
      name.textContent = this.session.names.label(tree.fields[f + F.NAME]) + (calls > 1 ? ` ×${calls}` : '');
      nameCell.append(toggle, swatch, name);
      if (hasChildren) {
        nameCell.classList.add('openable');
        nameCell.addEventListener('click', () => {
          if (this.open.has(index)) this.open.delete(index); else this.open.add(index);
          this.update();
        });
      }
      const cells = [duration(tree.times[t + T.LENGTH]), duration(tree.times[t + T.SELF]),
        String(tree.fields[f + F.CALLS]), String(sampleRecursion(tree, index))].map((text) => {
        const cell = document.createElement('td');
        cell.className = 'number';
        cell.textContent = text;
        return cell;
      });
      row.append(nameCell, ...cells);
      return row;
    }
  }

  viewer.TreeView = TreeView;
})(globalThis.VantrelViewer ??= {});
