/* Session: everything the views show about one source of messages, either the live connection or one opened
 * recording: the name cache, the timeline, the log, the properties and their plots, and counters of what arrived (per id, unknown
 * ids skipped, malformed messages with the latest reasons). It routes each decoded message to its store. Pure code
 * on the main thread: the connection and the recording loader feed it; it never talks to the network itself (the
 * name cache gets its sender from the page, and may be shared by the captures of one page). Pausing is the views'
 * business: the session keeps receiving everything, within its timeline's memory bound.
 *
 * Log lines are placed in time by their place in the stream: a line takes the latest end among the sample trees
 * received before it. The application queues a line when it is written, between the trees of the same threads, so
 * this is where it belongs on the timeline, live and in a recording alike (a recording carries no clock). */
(function (viewer) {
  'use strict';

  const MAX_PROBLEMS = 20;

  class Session {
    constructor({ kind = 'live', title = 'live', windowUs, maxSamples, maxBytes, maxLogLines, nameCache, names } = {}) {
      this.kind = kind;
      this.title = title;
      this.names = names ?? new viewer.NameCache(nameCache);
      this.timeline = new viewer.TimelineStore({ windowUs, maxSamples, maxBytes });
      this.logs = new viewer.LogStore({ maxLines: maxLogLines });
      this.properties = new viewer.PropertyStore();
      this.plots = new viewer.PlotStore();
      this.counts = { messages: 0, bytes: 0, samples: 0, byId: Object.create(null), unknown: 0, malformed: 0 };
      this.problems = [];  // latest first: { text, at }
      this.paused = false;
      this.lastPingAt = null;
      this.streamTime = null;  // latest end among the trees received so far: where a log line arriving now belongs
    }

    problem(text, at) {
      this.counts.malformed++;
      this.problems.unshift({ text, at });
      if (this.problems.length > MAX_PROBLEMS) this.problems.pop();
    }

    /* Decodes and applies the payload of one WebSocket frame. */
    applyBytes(bytes, receivedAt = Date.now()) {
      this.counts.bytes += bytes.length;
      const { messages, error } = viewer.protocol.decodeMessages(bytes);
      for (const message of messages) this.apply(message, receivedAt);
      if (error) this.problem(error, receivedAt);
    }

    apply(message, receivedAt = Date.now()) {
      const counts = this.counts;
      counts.messages++;
      counts.byId[message.id] = (counts.byId[message.id] || 0) + 1;
      if (message.unknown) {
        counts.unknown++;
        return;
      }
      if (message.error) {
        this.problem(`"${message.id}": ${message.error}`, receivedAt);
        return;
      }
      switch (message.id) {
        case 'PING':
          this.lastPingAt = receivedAt;
          break;
        case 'SSMP':
          this.names.add(message.hash, message.name);
          break;
        case 'LOGM':
          this.logs.add(message.text, receivedAt, this.streamTime);
          break;
        case 'SMPL':
          if (this.streamTime === null || message.tree.end > this.streamTime) this.streamTime = message.tree.end;
          this.counts.samples += message.tree.count;
          this.wantNames(message.tree);
          // A recording is drawn zoomed out first: its per-level totals are worked out while it loads rather than
          // in the first frame.
          if (this.kind === 'recording') viewer.treeLevels(message.tree);
          this.timeline.add(message.tree);
          break;
        case 'PSNP':
          for (const property of message.properties) this.names.want(property.nameHash);
          this.properties.apply(message.frame, message.properties, receivedAt);
          this.plots.apply(message.properties, this.streamTime);
          break;
      }
    }

    wantNames(tree) {
      const { SampleFields: F } = viewer.protocol;
      const names = this.names;
      for (let i = 0; i < tree.count; i++) names.want(tree.fields[i * F.STRIDE + F.NAME]);
    }

    setPaused(paused) {
      this.paused = paused;
    }
  }

  viewer.Session = Session;
})(globalThis.VantrelViewer ??= {});
