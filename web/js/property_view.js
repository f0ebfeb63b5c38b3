/* Property view: the property tree of the latest snapshot (groups can be folded), each value formatted by its type,
 * the row of a value that changed in the last frame lit up (fading out over a second, so the eye can catch it),
 * and a small chart of the recent values of every numeric property. Runs on the main thread: rows are rebuilt only
 * when the tree's shape changes, otherwise updated in place a few times a second; names and values reach the page
 * as text only. */
(function (viewer) {
  'use strict';

  const { PropertyType } = viewer.protocol;
  const { propertyValue, propertyTypeName } = viewer.format;
  const HIGHLIGHT_MS = 1000;
  const CHART_WIDTH = 120;
  const CHART_HEIGHT = 18;

  class PropertyView {
    constructor({ body, caption }) {
      this.body = body;
      this.caption = caption;
      this.session = null;
      this.rows = [];          // { key, element, value, chart, property }, one a property after the root
      this.shownStructure = -1;
      this.shownNames = -1;
      this.shownVersion = -1;
      this.folded = new Set();
    }

    setSession(session) {
      this.session = session;
      this.shownStructure = this.shownNames = this.shownVersion = -1;
    }

    update(now = Date.now()) {
      const store = this.session.properties;
      const names = this.session.names;
      if (store.structureVersion !== this.shownStructure || names.version !== this.shownNames) this.build();
      const fresh = store.version !== this.shownVersion;
      this.shownVersion = store.version;
      this.rows.forEach((row, i) => {
        // Rows keep their elements while the shape stays; each snapshot brings new records in the same order.
        const property = row.property = store.properties[i + 1];
        row.element.classList.toggle('changed', now - property.changedAt < HIGHLIGHT_MS);
        row.element.style.setProperty('--fade', String(Math.max(0, 1 - (now - property.changedAt) / HIGHLIGHT_MS)));
        if (!fresh) return;
        const text = propertyValue(property.type, property.value);
        if (row.value.textContent !== text) row.value.textContent = text;
        if (row.chart && !row.element.hidden) this.drawChart(row.chart, store.history(property.key));
      });
      if (fresh || this.caption.textContent === '') {
        this.caption.textContent = store.frame === null
          ? (this.session.kind === 'live' ? 'Waiting for property snapshots…' : 'This recording holds no properties.')
          : `${Math.max(store.properties.length - 1, 0)} properties, frame ${store.frame}`;
      }
    }

    build() {
      const store = this.session.properties;
      const names = this.session.names;
      this.shownStructure = store.structureVersion;
      this.shownNames = names.version;
      // The root ("Root Property", hashes 0) carries nothing to show; its children are the top level.
      this.rows = store.properties.slice(1).map((property) => this.row(property, names));
      this.applyFolding();
      this.body.replaceChildren(...this.rows.map((row) => row.element));
      this.shownVersion = -1;
    }

    row(property, names) {
      const element = document.createElement('tr');
      element.dataset.key = property.key;
      const group = property.type === PropertyType.GROUP;
      if (group) element.className = 'group';
      const name = document.createElement('td');
      name.className = 'name';
      name.style.paddingLeft = `${4 + Math.max(property.level - 1, 0) * 14}px`;
      const label = names.label(property.nameHash);
      if (group) {
        const toggle = document.createElement('span');
        toggle.className = 'toggle';
        toggle.textContent = this.folded.has(property.key) ? '▸' : '▾';
        name.append(toggle);
        name.classList.add('openable');
        name.addEventListener('click', () => {
          if (this.folded.has(property.key)) this.folded.delete(property.key); else this.folded.add(property.key);
          toggle.textContent = this.folded.has(property.key) ? '▸' : '▾';
          this.applyFolding();
          this.shownVersion = -1;
        });
      }
      name.append(document.createTextNode(label));
      const type = document.createElement('td');
      type.className = 'type';
      type.textContent = propertyTypeName(property.type);
      const value = document.createElement('td');
      value.className = 'number value';
      const chartCell = document.createElement('td');
      let chart = null;
      if (viewer.PropertyStore.isNumeric(property.type)) {
        chart = document.createElement('canvas');
        chart.className = 'chart';
        chart.width = CHART_WIDTH * (window.devicePixelRatio || 1);
        chart.height = CHART_HEIGHT * (window.devicePixelRatio || 1);
        chart.style.width = `${CHART_WIDTH}px`;
        chart.style.height = `${CHART_HEIGHT}px`;
        chartCell.append(chart);
      }
      element.append(name, type, value, chartCell);
      return { key: property.key, element, value, chart, property };
    }

    applyFolding() {
      const properties = this.session.properties.properties;
      const hidden = new Array(properties.length).fill(false);
      for (let i = 1; i < properties.length; i++) {
        const parent = properties[i].parent;
        hidden[i] = parent > 0 && (hidden[parent] || this.folded.has(properties[parent].key));
      }
      this.rows.forEach((row, i) => { row.element.hidden = hidden[i + 1]; });
    }

    drawChart(canvas, values) {
      const context = canvas.getContext('2d');
      const ratio = canvas.width / CHART_WIDTH;
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      context.clearRect(0, 0, CHART_WIDTH, CHART_HEIGHT);
      const finite = values.filter(Number.isFinite);
      if (finite.length < 2) return;
      let low = Math.min(...finite);
      let high = Math.max(...finite);
      if (high === low) {
        high += 1;
        low -= 1;
      }
      const step = CHART_WIDTH / (viewer.PropertyStore.HISTORY_LENGTH - 1);
      const offset = CHART_WIDTH - (values.length - 1) * step;
      context.strokeStyle = '#6cb6ff';
      context.lineWidth = 1.25;
      context.beginPath();
      let drawing = false;
      values.forEach((value, i) => {
        if (!Number.isFinite(value)) {
          drawing = false;
          return;
        }
        const x = offset + i * step;
        const y = CHART_HEIGHT - 2 - ((value - low) / (high - low)) * (CHART_HEIGHT - 4);
        if (drawing) context.lineTo(x, y); else context.moveTo(x, y);
        drawing = true;
      });
      context.stroke();
    }
  }

  viewer.PropertyView = PropertyView;
})(globalThis.VantrelViewer ??= {});
