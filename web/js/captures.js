/* Live captures: what the page received from the live connection, cut into one capture per connection. A program
 * that restarts closes the connection and starts its clock again; what it sends next is a new capture with its own
 * time axis, so two runs are never drawn over each other. The earlier captures stay selectable, the oldest dropped
 * beyond `maxCaptures`; together they keep at most `maxSamples` samples and `maxBytes` bytes more than the current capture (each keeps
 * its newest share), so the page's memory stays bounded however often the program restarts. All captures share
 * one name cache: a name's hash is the same in every run. Pure code on the main thread; the page tells it when the connection opens and
 * hands it every frame. */
(function (viewer) {
  'use strict';

  class LiveCaptures {
    constructor({ windowUs, maxSamples, maxBytes = Infinity, maxCaptures = 4, nameCache, now = () => Date.now() } = {}) {
      Object.assign(this, { windowUs, maxSamples, maxBytes, maxCaptures, now });
      this.names = new viewer.NameCache(nameCache);
      this.captures = [];
      this.number = 0;
      this.droppedCaptures = 0;
      this.version = 0;  // grows when the list of captures changes
      this.startCapture();
    }

    /* The capture the connection feeds. */
    get current() { return this.captures[this.captures.length - 1]; }

    startCapture() {
      const session = new viewer.Session({ kind: 'live', title: `capture ${++this.number}`,
        windowUs: this.windowUs, maxSamples: this.maxSamples, maxBytes: this.maxBytes, names: this.names });
      session.number = this.number;
      session.openedAt = this.now();
      session.closedAt = null;
      this.captures.push(session);
      while (this.captures.length > this.maxCaptures) {
        this.captures.shift();
        this.droppedCaptures++;
      }
      const earlier = this.captures.slice(0, -1);
      for (const capture of earlier) {
        capture.timeline.maxSamples = Math.floor(this.maxSamples / earlier.length);
        capture.timeline.maxBytes = Math.floor(this.maxBytes / earlier.length);
        capture.timeline.evict();
        capture.timeline.version++;
      }
      this.version++;
      return session;
    }

    /* A connection opened: what it brings is a new capture, unless the current one has received nothing yet. */
    connectionOpened() {
      const current = this.current;
      if (current.counts.messages === 0) {
        current.closedAt = null;
        current.openedAt = this.now();
        return current;
      }
      if (current.closedAt === null) current.closedAt = this.now();
      return this.startCapture();
    }

    connectionClosed() {
      const current = this.current;
      if (current.closedAt === null && current.counts.messages > 0) {
        current.closedAt = this.now();
        this.version++;
      }
    }

    applyBytes(bytes, receivedAt) {
      this.current.applyBytes(bytes, receivedAt);
    }
  }

  viewer.LiveCaptures = LiveCaptures;
})(globalThis.VantrelViewer ??= {});
