/* Log view: the application's log lines with a search box (case-insensitive substring), kept scrolled to the
 * newest line unless the user scrolled up, and the console input line whose text goes to the application as a
 * "CONI" message (Enter sends; the arrow keys walk the sent history). Each line shows its place on the capture's
 * time axis; a click on a line centres the timeline there. Runs on the main thread; at most MAX_SHOWN matching
 * lines are in the page at once, and every line reaches the page as text only. */
(function (viewer) {
  'use strict';

  const MAX_SHOWN = 1000;
  const MAX_HISTORY = 100;

  /* A place on the time axis as the axis shows it: seconds with three decimals. */
  function axisTime(us) { return `${(us / 1e6).toFixed(3)} s`; }

  class LogView {
    constructor({ list, search, caption, consoleInput, consoleButton, consoleStatus, onConsole, onLine = () => {} }) {
      Object.assign(this, { list, search, caption, consoleInput, consoleButton, consoleStatus, onConsole, onLine });
      this.session = null;
      this.shownKey = '';
      this.history = [];
      this.historyPosition = 0;
      this.shownSearch = '';
      this.shownLastSequence = -1;
      this.shownAt = -Infinity;
      search.addEventListener('input', () => { this.shownKey = ''; });
      list.addEventListener('click', (event) => {
        const item = event.target.closest('.log-line');
        if (!item || item.dataset.time === '') return;
        for (const other of list.querySelectorAll('.log-line.selected')) other.classList.remove('selected');
        item.classList.add('selected');
        this.onLine(Number(item.dataset.time));
      });
      consoleInput.addEventListener('keydown', (event) => this.onKey(event));
      consoleButton.addEventListener('click', () => this.sendConsole());
    }

    setSession(session) {
      this.session = session;
      this.shownKey = '';
      const live = session.kind === 'live' && !session.closedAt;
      this.consoleInput.disabled = this.consoleButton.disabled = !live;
      this.consoleStatus.textContent = '';
      this.consoleInput.placeholder = live ? 'Console command for the application (Enter sends)'
        : 'The console talks to the live application only';
    }

    update() {
      const logs = this.session.logs;
      const search = this.search.value;
      const key = `${logs.version}/${search}`;
      if (key === this.shownKey) return;
      // New lines are shown at most four times a second: enough to read, and each change costs the page a layout.
      const now = performance.now();
      if (this.shownSearch === search && this.shownKey !== '' && now - this.shownAt < 250) return;
      this.shownAt = now;
      const atBottom = this.list.scrollTop + this.list.clientHeight >= this.list.scrollHeight - 4;
      // Lines only ever arrive at the end: while the search and the session stay the same, add the new lines and
      // drop the oldest shown ones instead of rebuilding the list (the demo logs many lines a second).
      const sameList = this.shownKey !== '' && this.shownSearch === search;
      let added = 0;
      if (sameList) {
        const fresh = logs.find(search, MAX_SHOWN, this.shownLastSequence);
        for (const line of fresh) this.list.append(this.lineElement(line));
        added = fresh.length;
        while (this.list.childElementCount > MAX_SHOWN) this.list.firstElementChild.remove();
      } else {
        const lines = logs.find(search, MAX_SHOWN);
        this.list.replaceChildren(...lines.map((line) => this.lineElement(line)));
        added = lines.length;
      }
      if (added > 0 || !sameList) {
        const last = this.list.lastElementChild;
        this.shownLastSequence = last ? Number(last.dataset.sequence) : -1;
      }
      this.shownKey = key;
      this.shownSearch = search;
      const shown = this.list.childElementCount;
      this.caption.textContent = `${logs.count} lines` + (search ? `, ${shown}${shown >= MAX_SHOWN ? '+' : ''} matching` : '') +
        (logs.dropped ? ` (${logs.dropped} oldest dropped)` : '');
      if (atBottom) this.list.scrollTop = this.list.scrollHeight;
    }

    lineElement(line) {
      const item = document.createElement('div');
      item.className = 'log-line';
      item.dataset.sequence = String(line.sequence);
      item.dataset.time = line.time === null ? '' : String(line.time);
      const time = document.createElement('span');
      time.className = 'log-time';
      time.textContent = line.time === null ? '—' : axisTime(line.time);
      if (line.time !== null) item.title = 'click: show this moment in the timeline';
      item.append(time);
      const text = document.createElement('span');
      text.className = 'log-text';
      text.textContent = line.text;
      item.append(text);
      return item;
    }

    onKey(event) {
      if (event.key === 'Enter') {
        event.preventDefault();
        this.sendConsole();
      } else if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
        if (this.history.length === 0) return;
        event.preventDefault();
        const step = event.key === 'ArrowUp' ? -1 : 1;
        this.historyPosition = Math.min(Math.max(this.historyPosition + step, 0), this.history.length);
        this.consoleInput.value = this.history[this.historyPosition] ?? '';
      }
    }

    sendConsole() {
      const text = this.consoleInput.value;
      if (text.trim() === '') return;
      const result = this.onConsole(text);
      this.consoleStatus.textContent = result.error ?? `sent: ${text}`;
      this.consoleStatus.classList.toggle('error', Boolean(result.error));
      if (result.error) return;
      if (this.history[this.history.length - 1] !== text) this.history.push(text);
      if (this.history.length > MAX_HISTORY) this.history.shift();
      this.historyPosition = this.history.length;
      this.consoleInput.value = '';
    }
  }

  viewer.LogView = LogView;
})(globalThis.VantrelViewer ??= {});
