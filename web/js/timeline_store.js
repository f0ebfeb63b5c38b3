/* Timeline store: the decoded sample trees of one session, one time-ordered list per thread, kept within a bounded
 * window (the most recent `windowUs` microseconds and at most `maxSamples` samples; the oldest trees go first), so
 * that a viewer left open beside a busy application does not grow without end. It also answers the questions the
 * views ask: which trees overlap a time range, which sample lies under a point, what each sample name cost over a
 * range. Pure code, called on the main thread by the session (writes) and the views (reads). It never copies a
 * tree: the typed arrays the decoder built are stored as they are. */
(function (viewer) {
  'use strict';

  const { SampleTimes: T, SampleFields: F } = viewer.protocol;

  class ThreadTimeline {
    constructor(name, order) {
      this.name = name;
      this.order = order;
      this.trees = [];      // sorted by start
      this.maxEnd = [];     // maxEnd[i] = latest end among trees[0..i]: non-decreasing, so it can be searched
      this.maxLevel = 0;    // deepest level seen on this thread, for the row height
      this.sampleCount = 0;
      this.visible = true;
    }

    /* Index of the first tree that may end at or after `time`. */
    firstEndingAfter(time) {
      let low = 0;
      let high = this.trees.length;
      while (low < high) {
        const middle = (low + high) >> 1;
        if (this.maxEnd[middle] < time) low = middle + 1; else high = middle;
      }
      return low;
    }

    /* Calls `visit(tree)` for every tree overlapping [start, end]. */
    forEachTreeIn(start, end, visit) {
      for (let i = this.firstEndingAfter(start); i < this.trees.length; i++) {
        const tree = this.trees[i];
        if (tree.start > end) break;
        if (tree.end >= start) visit(tree);
      }
    }

    insert(tree) {
      const trees = this.trees;
      // A complete tree replaces the partial copies that were sent while its top-level sample was still open.
      if (!tree.partial) {
        while (trees.length > 0) {
          const last = trees[trees.length - 1];
          if (!last.partial || last.start < tree.start || last.end > tree.end) break;
          trees.pop();
          this.maxEnd.pop();
          this.sampleCount -= last.count;
        }
      }
      let position = trees.length;
      while (position > 0 && trees[position - 1].start > tree.start) position--;
      trees.splice(position, 0, tree);
      this.maxEnd.splice(position, 0, 0);
      for (let i = position; i < trees.length; i++) {
        this.maxEnd[i] = Math.max(i > 0 ? this.maxEnd[i - 1] : -Infinity, trees[i].end);
      }
      this.sampleCount += tree.count;
      if (tree.maxLevel > this.maxLevel) this.maxLevel = tree.maxLevel;
    }

    /* Drops the oldest trees; returns the number of samples dropped. */
    dropFront(count) {
      let samples = 0;
      for (let i = 0; i < count; i++) samples += this.trees[i].count;
      this.trees.splice(0, count);
      this.maxEnd.splice(0, count);
      this.sampleCount -= samples;
      return samples;
    }
  }

  /* Per-name cost of one tree: Map hash -> { calls, total, self, max }. A sample nested inside a sample of the
   * same name adds its calls and self time but not its total, which its ancestor already counts. */
  function summariseTree(tree) {
    if (tree.summary) return tree.summary;
    const summary = new Map();
    const open = [];   // indexes of the samples enclosing the current one
    const active = new Map();  // name hash -> how many of the open samples carry it
    for (let i = 0; i < tree.count; i++) {
      while (open.length > 0 && tree.fields[open[open.length - 1] * F.STRIDE + F.END] <= i) {
        const closed = tree.fields[open.pop() * F.STRIDE + F.NAME];
        active.set(closed, active.get(closed) - 1);
      }
      const f = i * F.STRIDE;
      const t = i * T.STRIDE;
      const hash = tree.fields[f + F.NAME];
      const length = tree.times[t + T.LENGTH];
      let entry = summary.get(hash);
      if (!entry) summary.set(hash, entry = { calls: 0, total: 0, self: 0, max: 0 });
      entry.calls += tree.fields[f + F.CALLS];
      entry.self += tree.times[t + T.SELF];
      if (!active.get(hash)) entry.total += length;
      if (length > entry.max) entry.max = length;
      open.push(i);
      active.set(hash, (active.get(hash) || 0) + 1);
    }
    tree.summary = summary;
    return summary;
  }

  class TimelineStore {
    constructor({ windowUs = 30e6, maxSamples = 2e6 } = {}) {
      this.windowUs = windowUs;
      this.maxSamples = maxSamples;
      this.threads = [];
      this.threadsByName = new Map();
      this.sampleCount = 0;
      this.treeCount = 0;
      this.droppedTrees = 0;
      this.start = Infinity;  // earliest start and latest end among the stored trees
      this.end = -Infinity;
      this.version = 0;
    }

    thread(name) {
      let thread = this.threadsByName.get(name);
      if (!thread) {
        thread = new ThreadTimeline(name, this.threads.length);
        this.threads.push(thread);
        this.threadsByName.set(name, thread);
      }
      return thread;
    }

    add(tree) {
      const thread = this.thread(tree.threadName);
      const before = thread.sampleCount;
      const treesBefore = thread.trees.length;
      thread.insert(tree);
      this.sampleCount += thread.sampleCount - before;
      this.treeCount += thread.trees.length - treesBefore;
      if (tree.end > this.end) this.end = tree.end;
      this.evict();
      this.updateStart();
      this.version++;
    }

    evict() {
      const cut = this.end - this.windowUs;
      for (const thread of this.threads) {
        let old = 0;
        while (old < thread.trees.length && thread.maxEnd[old] < cut) old++;
        if (old > 0) this.dropFrom(thread, old);
      }
      while (this.sampleCount > this.maxSamples) {
        let oldest = null;
        for (const thread of this.threads) {
          if (thread.trees.length > 1 && (!oldest || thread.trees[0].start < oldest.trees[0].start)) oldest = thread;
        }
        if (!oldest) break;  // a single huge tree per thread: keep it rather than show nothing
        this.dropFrom(oldest, 1);
      }
    }

    dropFrom(thread, count) {
      this.sampleCount -= thread.dropFront(count);
      this.treeCount -= count;
      this.droppedTrees += count;
    }

    updateStart() {
      let start = Infinity;
      for (const thread of this.threads) if (thread.trees.length > 0 && thread.trees[0].start < start) start = thread.trees[0].start;
      this.start = start;
    }

    get empty() { return this.treeCount === 0; }

    /* The sample of `thread` at `level` whose time span holds `time`: { tree, index } or null. */
    sampleAt(thread, level, time) {
      let found = null;
      thread.forEachTreeIn(time, time, (tree) => {
        if (found || level > tree.maxLevel) return;
        let index = 0;
        let end = tree.count;  // the candidates are the siblings in [index, end)
        while (index < end) {
          const t = index * T.STRIDE;
          const f = index * F.STRIDE;
          const start = tree.times[t + T.START];
          if (time >= start && time <= start + tree.times[t + T.LENGTH]) {
            if (tree.fields[f + F.LEVEL] === level) {
              found = { tree, index };
              return;
            }
            end = tree.fields[f + F.END];
            index++;  // descend to the first child
          } else {
            index = tree.fields[f + F.END];  // skip this subtree
          }
        }
      });
      return found;
    }

    /* Cost per sample name over the trees overlapping [start, end]: an array of
     * { hash, calls, total, self, max, mean } (times in microseconds). */
    aggregate(start, end) {
      const totals = new Map();
      for (const thread of this.threads) {
        if (!thread.visible) continue;
        thread.forEachTreeIn(start, end, (tree) => {
          for (const [hash, entry] of summariseTree(tree)) {
            let sum = totals.get(hash);
            if (!sum) totals.set(hash, sum = { hash, calls: 0, total: 0, self: 0, max: 0, mean: 0 });
            sum.calls += entry.calls;
            sum.total += entry.total;
            sum.self += entry.self;
            if (entry.max > sum.max) sum.max = entry.max;
          }
        });
      }
      const rows = [...totals.values()];
      for (const row of rows) row.mean = row.calls > 0 ? row.total / row.calls : 0;
      return rows;
    }
  }

  viewer.TimelineStore = TimelineStore;
  viewer.summariseTree = summariseTree;
})(globalThis.VantrelViewer ??= {});
