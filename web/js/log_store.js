/* Log store: the "LOGM" lines of one session, oldest first, capped at `maxLines` (the oldest are dropped), each with
 * a sequence number so that views can tell what is new, and with its place on the capture's time axis: the session
 * gives each line the time its place in the stream stands for, which never decreases, so the lines of a time range
 * are found by binary search. Pure code on the main thread; the text is kept exactly as received and must only ever
 * reach the page as text, never as markup. */
(function (viewer) {
  'use strict';

  class LogStore {
    constructor({ maxLines = 20000 } = {}) {
      this.maxLines = maxLines;
      this.lines = [];       // { sequence, text, receivedAt, time } (time in capture microseconds, or null)
      this.head = 0;         // lines before head are dropped and wait for compaction
      this.nextSequence = 0;
      this.dropped = 0;
      this.version = 0;
    }

    add(text, receivedAt = Date.now(), time = null) {
      this.lines.push({ sequence: this.nextSequence++, text, receivedAt, time });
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

  /* Index (into `lines`) of the first stored line placed at or after `time`; lines without a place (before the
   * first tree) come first. */
  LogStore.prototype.firstAtOrAfter = function firstAtOrAfter(time) {
    let low = this.head;
    let high = this.lines.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      const placed = this.lines[middle].time;
      if (placed === null || placed < time) low = middle + 1; else high = middle;
    }
    return low;
  };

  viewer.LogStore = LogStore;
})(globalThis.VantrelViewer ??= {});
