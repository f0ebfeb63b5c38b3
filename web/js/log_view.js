/* Log view: the application's log lines with a search box (case-insensitive substring), kept scrolled to the
 * newest line unless the user scrolled up, and the console input line whose text goes to the application as a
 * "CONI" message (Enter sends; the arrow keys walk the sent history). Runs on the main thread; at most MAX_SHOWN
 * matching lines are in the page at once, and every line reaches the page as text only. */
(function (viewer) {
  'use strict';

  const MAX_SHOWN = 1000;
  const MAX_HISTORY = 100;

  class LogView {
    constructor({ list, search, caption, consoleInput, consoleButton, consoleStatus, onConsole }) {
      Object.assign(this, { list, search, caption, consoleInput, consoleButton, consoleStatus, onConsole });
      this.session = null;
      this.shownKey = '';
      this.history = [];
      this.historyPosition = 0;
      search.addEventListener('input', () => { this.shownKey = ''; });
      consoleInput.addEventListener('keydown', (event) => this.onKey(event));
      consoleButton.addEventListener('click', () => this.sendConsole());
    }

    setSession(session) {
      this.session = session;
      this.shownKey = '';
      const live = session.kind === 'live';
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
      this.shownKey = key;
      const atBottom = this.list.scrollTop + this.list.clientHeight >= this.list.scrollHeight - 4;
      const lines = logs.find(search, MAX_SHOWN);
      const live = this.session.kind === 'live';
      this.list.replaceChildren(...lines.map((line) => {
        const item = document.createElement('div');
        item.className = 'log-line';
        const text = document.createElement('span');
        text.className = 'log-text';
        text.textContent = line.text;
        if (live) {
          // A recording carries no wall-clock time: its lines would all show the moment the file was opened.
          const time = document.createElement('span');
          time.className = 'log-time';
          time.textContent = new Date(line.receivedAt).toLocaleTimeString();
          item.append(time);
        }
        item.append(text);
        return item;
      }));
      this.caption.textContent = `${logs.count} lines` + (search ? `, ${lines.length}${lines.length >= MAX_SHOWN ? '+' : ''} matching` : '') +
        (logs.dropped ? ` (${logs.dropped} oldest dropped)` : '');
      if (atBottom) this.list.scrollTop = this.list.scrollHeight;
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
