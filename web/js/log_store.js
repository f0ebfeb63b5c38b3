/* Log store: the "LOGM" lines of one session, oldest first, capped at `maxLines` (the oldest are dropped), each with
 * a sequence number so that views can tell what is new. Pure code on the main thread; the text is kept exactly as
 * received and must only ever reach the page as text, never as markup. */
(function (viewer) {
  'use strict';

  class LogStore {
    constructor({ maxLines = 20000 } = {}) {
      this.maxLines = maxLines;
      this.lines = [];       // { sequence, text, receivedAt }
      this.head = 0;         // lines before head are dropped and wait for compaction
      this.nextSequence = 0;
      this.dropped = 0;
      this.version = 0;
    }

    add(text, receivedAt = Date.now()) {
      this.lines.push({ sequence: this.nextSequence++, text, receivedAt });
      if (this.lines.length - this.head > this.maxLines) {
        this.head++;
        this.dropped++;
        if (this.head >= 4096) {
          this.lines = this.lines.slice(this.head);
          this.head = 0;
        }
      }
      this.version++;
    }

    get count() { return this.lines.length - this.head; }

    /* The last `limit` lines whose text contains `search` (case-insensitive), oldest first; only lines newer than
       `afterSequence` when it is given. */
    find(search, limit = Infinity, afterSequence = -1) {
      const needle = search.toLowerCase();
      const found = [];
      for (let i = this.lines.length - 1; i >= this.head && found.length < limit; i--) {
        const line = this.lines[i];
        if (line.sequence <= afterSequence) break;
        if (needle === '' || line.text.toLowerCase().includes(needle)) found.push(line);
      }
      return found.reverse();
    }
  }

  viewer.LogStore = LogStore;
})(globalThis.VantrelViewer ??= {});
