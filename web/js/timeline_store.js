/* Timeline store: the decoded sample trees of one capture, one time-ordered list per thread, kept within a bounded
 * window (the most recent `windowUs` microseconds and at most `maxSamples` samples; the oldest trees go first), so
 * that a viewer left open beside a busy application does not grow without end. It also answers the questions the
 * views ask: which trees overlap a time range, which sample lies under a point, what each sample name cost over a
 * range, on one thread or on all. Pure code, called on the main thread by the session (writes) and the views
 * (reads). It never copies a tree: the typed arrays the decoder built are stored as they are.
 *
 * Every operation that runs per tree is constant time: trees that arrive in time order are appended, the oldest are
 * dropped by moving a start index (the array is compacted now and then, never spliced per tree), and trees that
 * arrive out of order are appended too and sorted once, the next time the thread is read. Runs of 4, 16 and 256
 * consecutive trees carry per-level totals (worked out when first asked for), so that a zoomed-out view of a busy
 * thread adds up a run at a time instead of a tree at a time. */
(function (viewer) {
  'use strict';

  const { SampleTimes: T, SampleFields: F, NO_PARENT } = viewer.protocol;
  const COMPACT_AFTER = 4096;  // dropped trees kept before the list is copied down (a multiple of every run length)
  const RUN_LENGTHS = [256, 16, 4];  // longest first; each divides the one before it

  /* Threads are listed the same way on every run of a program: a main thread first, then by name, with numbers in
   * names compared as numbers (Worker 2 before Worker 10). The order trees happen to arrive in varies. */
  const MAIN_THREAD = /^main(?:[ _-]?thread)?$/i;
  const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
  function compareThreads(a, b) {
    const mainA = MAIN_THREAD.test(a.name);
    const mainB = MAIN_THREAD.test(b.name);
    if (mainA !== mainB) return mainA ? -1 : 1;
    return collator.compare(a.name, b.name) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
  }

  /* Where a sample is drawn to. A sample that merged repeated calls starts at its first call and carries the sum of
   * all calls, so its own end may run past the start of its next sibling or the end of its parent: it is drawn up
   * to whichever comes first. Every other sample is drawn as it was timed. */
  function drawnEnd(tree, index) {
    const { times, fields } = tree;
    const t = index * T.STRIDE;
    const f = index * F.STRIDE;
    const end = times[t + T.START] + times[t + T.LENGTH];
    if (fields[f + F.CALLS] <= 1 || fields[f + F.RECURSION] !== 0) return end;
    const parent = fields[f + F.PARENT];
    if (parent === NO_PARENT) return end;
    const p = parent * F.STRIDE;
    const parentEnd = times[parent * T.STRIDE + T.START] + times[parent * T.STRIDE + T.LENGTH];
    let limit = Math.min(end, parentEnd);
    const sibling = fields[f + F.END];
    if (sibling < fields[p + F.END]) limit = Math.min(limit, times[sibling * T.STRIDE + T.START]);
    return Math.max(limit, times[t + T.START]);
  }

  /* Per-level totals of a tree or a run of trees: { start, end, levels, data } where data holds, for each level,
   * the busy time (data[level]), the sample count (data[levels + level]), the colour of the busiest part
   * (data[2 * levels + level]) and that part's busy time (data[3 * levels + level]). One array per record: a capture
   * holds hundreds of thousands of them. */
  const SMALL_TREE = 8;  // trees of at most this many samples are added up when asked, not kept
  let scratch = { start: 0, end: 0, levels: 0, data: new Float64Array(64) };

  function emptyTotals(levels, keep) {
    if (keep) return { start: 0, end: 0, levels, data: new Float64Array(4 * levels) };
    if (scratch.data.length < 4 * levels) scratch.data = new Float64Array(8 * levels);
    scratch.levels = levels;
    scratch.data.fill(0, 0, 4 * levels);
    return scratch;
  }

  /* The per-level totals of one tree: kept on the tree when it is big enough to be worth it; for a small tree the
   * result is only valid until the next call. */
  function treeLevels(tree) {
    if (tree.levels) return tree.levels;
    const levels = tree.maxLevel + 1;
    const keep = tree.count > SMALL_TREE;
    const totals = emptyTotals(levels, keep);
    totals.start = tree.start;
    totals.end = tree.end;
    const { data } = totals;
    for (let i = 0; i < tree.count; i++) {
      const level = tree.fields[i * F.STRIDE + F.LEVEL];
      const length = tree.times[i * T.STRIDE + T.LENGTH];
      data[level] += length;
      data[levels + level]++;
      if (length >= data[3 * levels + level]) {
        data[3 * levels + level] = length;
        data[2 * levels + level] = tree.fields[i * F.STRIDE + F.COLOUR];
      }
    }
    if (keep) tree.levels = totals;
    return totals;
  }

  /* The per-level totals of `parts` (trees, or shorter runs; `partLevels` gives each one's totals). */
  function runLevels(parts, partLevels) {
    let levels = 0;
    let start = Infinity;
    let end = -Infinity;
    for (const part of parts) {
      const of = partLevels(part);
      if (of.levels > levels) levels = of.levels;
      if (of.start < start) start = of.start;
      if (of.end > end) end = of.end;
    }
    const totals = emptyTotals(levels, true);
    totals.start = start;
    totals.end = end;
    const { data } = totals;
    for (const part of parts) {
      const of = partLevels(part);
      const n = of.levels;
      for (let level = 0; level < n; level++) {
        const busy = of.data[level];
        data[level] += busy;
        data[levels + level] += of.data[n + level];
        if (busy >= data[3 * levels + level]) {
          data[3 * levels + level] = busy;
          data[2 * levels + level] = of.data[2 * n + level];
        }
      }
    }
    return totals;
  }

  class ThreadTimeline {
    constructor(name) {
      this.name = name;
      this.items = [];      // trees[head..] are the stored ones, sorted by start unless `sorted` is false
      this.maxEnd = [];     // maxEnd[i] = latest end among items[0..i]: non-decreasing, so it can be searched
      this.head = 0;
      this.sorted = true;
      this.maxLevel = 0;    // deepest level seen on this thread, for the row height
      this.sampleCount = 0;
      this.topNames = new Map();  // name hash of complete top-level samples -> how many are stored
      this.runs = RUN_LENGTHS.map(() => []);  // runs[k][i] = totals of items[i * RUN_LENGTHS[k]…], or undefined
      this.version = 0;
      this.visible = true;
    }

    get treeCount() { return this.items.length - this.head; }

    /* The stored trees in time order (a copy; for tests and rare callers). */
    get trees() {
      this.ensureSorted();
      return this.items.slice(this.head);
    }

    /* The i-th stored tree in time order. */
    tree(i) {
      this.ensureSorted();
      return this.items[this.head + i];
    }

    ensureSorted() {
      if (this.sorted) return;
      // Trees that came late are few and the rest is in order: the engine's merge sort runs through that quickly.
      const items = this.items.slice(this.head).sort((a, b) => a.start - b.start);
      this.items = items;
      this.head = 0;
      this.maxEnd = new Array(items.length);
      let latest = -Infinity;
      for (let i = 0; i < items.length; i++) this.maxEnd[i] = latest = Math.max(latest, items[i].end);
      this.sorted = true;
      this.runs = RUN_LENGTHS.map(() => []);
    }

    /* The totals of the run of RUN_LENGTHS[tier] trees that starts at items[index] (index a multiple of the run
     * length), or null when the run is not complete. */
    run(tier, index) {
      const length = RUN_LENGTHS[tier];
      if (index < this.head || index + length > this.items.length) return null;
      const slot = index / length;
      const runs = this.runs[tier];
      let totals = runs[slot];
      if (!totals) {
        if (tier + 1 < RUN_LENGTHS.length) {
          const shorter = RUN_LENGTHS[tier + 1];
          const parts = [];
          for (let i = index; i < index + length; i += shorter) parts.push(this.run(tier + 1, i));
          totals = runLevels(parts, (part) => part);
        } else {
          totals = runLevels(this.items.slice(index, index + length), treeLevels);
        }
        runs[slot] = totals;
      }
      return totals;
    }

    /* Forgets the totals of every run that holds items[index] or a later one. */
    forgetRunsFrom(index) {
      RUN_LENGTHS.forEach((length, tier) => {
        const runs = this.runs[tier];
        if (runs.length > Math.floor(index / length)) runs.length = Math.floor(index / length);
      });
    }

    /* Index (into `items`) of the first tree that may end at or after `time`. */
    firstEndingAfter(time) {
      this.ensureSorted();
      let low = this.head;
      let high = this.items.length;
      while (low < high) {
        const middle = (low + high) >> 1;
        if (this.maxEnd[middle] < time) low = middle + 1; else high = middle;
      }
      return low;
    }

    /* Calls `visit(tree)` for every tree overlapping [start, end], in time order. */
    forEachTreeIn(start, end, visit) {
      const items = this.items;
      for (let i = this.firstEndingAfter(start); i < items.length; i++) {
        const tree = items[i];
        if (tree.start > end) break;
        if (tree.end >= start) visit(tree);
      }
    }

    countName(tree, step) {
      if (tree.partial) return;
      const hash = tree.fields[F.NAME];
      const count = (this.topNames.get(hash) || 0) + step;
      if (count > 0) this.topNames.set(hash, count); else this.topNames.delete(hash);
    }

    insert(tree) {
      const items = this.items;
      // A complete tree replaces the partial copies that were sent while its top-level sample was still open; the
      // copies are the thread's latest trees, since the thread published nothing else meanwhile.
      if (!tree.partial) {
        while (items.length > this.head) {
          const last = items[items.length - 1];
          if (!last.partial || last.start < tree.start || last.end > tree.end) break;
          items.pop();
          this.maxEnd.pop();
          this.forgetRunsFrom(items.length);
          this.sampleCount -= last.count;
        }
      }
      const previous = items.length > this.head ? items[items.length - 1] : null;
      if (previous && tree.start < previous.start) this.sorted = false;
      items.push(tree);
      const latest = this.maxEnd.length > 0 ? this.maxEnd[this.maxEnd.length - 1] : -Infinity;
      this.maxEnd.push(Math.max(latest, tree.end));
      this.sampleCount += tree.count;
      this.countName(tree, 1);
      if (tree.maxLevel > this.maxLevel) this.maxLevel = tree.maxLevel;
      this.version++;
    }

    /* Drops the oldest `count` trees; returns the number of samples dropped. */
    dropFront(count) {
      this.ensureSorted();
      let samples = 0;
      for (let i = 0; i < count; i++) {
        const tree = this.items[this.head + i];
        samples += tree.count;
        this.countName(tree, -1);
      }
      this.head += count;
      if (this.head >= COMPACT_AFTER && this.head * 2 >= this.items.length) {
        // Cut at a multiple of the longest run, so that the runs' totals still line up with the trees.
        const cut = this.head - (this.head % RUN_LENGTHS[0]);
        this.items = this.items.slice(cut);
        this.maxEnd = this.maxEnd.slice(cut);
        this.head -= cut;
        RUN_LENGTHS.forEach((length, tier) => { this.runs[tier] = this.runs[tier].slice(cut / length); });
      }
      this.sampleCount -= samples;
      this.version++;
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
      this.threads = [];      // in the stable display order
      this.threadsByName = new Map();
      this.sampleCount = 0;
      this.treeCount = 0;
      this.droppedTrees = 0;
      this.end = -Infinity;   // latest end among the trees received
      this.version = 0;
    }

    thread(name) {
      let thread = this.threadsByName.get(name);
      if (!thread) {
        thread = new ThreadTimeline(name);
        this.threads.push(thread);
        this.threads.sort(compareThreads);
        this.threadsByName.set(name, thread);
      }
      return thread;
    }

    add(tree) {
      const thread = this.thread(tree.threadName);
      const before = thread.sampleCount;
      const treesBefore = thread.treeCount;
      thread.insert(tree);
      this.sampleCount += thread.sampleCount - before;
      this.treeCount += thread.treeCount - treesBefore;
      if (tree.end > this.end) this.end = tree.end;
      this.evict();
      this.version++;
    }

    evict() {
      if (this.windowUs !== Infinity) {
        const cut = this.end - this.windowUs;
        for (const thread of this.threads) {
          // A thread whose latest tree arrived late is sorted first, so that the front really is its oldest.
          if (thread.treeCount === 0 || thread.maxEnd[thread.head] >= cut) continue;
          thread.ensureSorted();
          let old = thread.head;
          while (old < thread.items.length && thread.maxEnd[old] < cut) old++;
          if (old > thread.head) this.dropFrom(thread, old - thread.head);
        }
      }
      while (this.sampleCount > this.maxSamples) {
        let oldest = null;
        for (const thread of this.threads) {
          if (thread.treeCount > 1 && (!oldest || thread.tree(0).start < oldest.tree(0).start)) oldest = thread;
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

    /* Earliest start among the stored trees. */
    get start() {
      let start = Infinity;
      for (const thread of this.threads) if (thread.treeCount > 0 && thread.tree(0).start < start) start = thread.tree(0).start;
      return start;
    }

    get empty() { return this.treeCount === 0; }

    /* The sample of `thread` at `level` whose drawn span holds `time`: { tree, index } or null. */
    sampleAt(thread, level, time) {
      let found = null;
      thread.forEachTreeIn(time, time, (tree) => {
        if (found || level > tree.maxLevel) return;
        let index = 0;
        let end = tree.count;  // the candidates are the siblings in [index, end)
        while (index < end) {
          const f = index * F.STRIDE;
          const start = tree.times[index * T.STRIDE + T.START];
          if (time >= start && time <= drawnEnd(tree, index)) {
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

    /* Cost per sample name over the trees overlapping [start, end], on `only` (a thread) or on every visible
     * thread: an array of { hash, calls, total, self, max, mean } (times in microseconds). */
    aggregate(start, end, only = null) {
      const steps = this.aggregateSteps(start, end, only);
      for (;;) {
        const step = steps.next();
        if (step.done) return step.value;
      }
    }

    /* The same, as a generator that pauses after every `treesPerStep` trees, so that a view can spread the work
     * over several animation frames; its return value is the rows. */
    * aggregateSteps(start, end, only = null, treesPerStep = 256) {
      const totals = new Map();
      let trees = 0;
      for (const thread of only ? [only] : this.threads) {
        if (!only && !thread.visible) continue;
        const items = thread.items;
        for (let i = thread.firstEndingAfter(start); i < items.length; i++) {
          const tree = items[i];
          if (tree.start > end) break;
          if (tree.end < start) continue;
          for (const [hash, entry] of summariseTree(tree)) {
            let sum = totals.get(hash);
            if (!sum) totals.set(hash, sum = { hash, calls: 0, total: 0, self: 0, max: 0, mean: 0 });
            sum.calls += entry.calls;
            sum.total += entry.total;
            sum.self += entry.self;
            if (entry.max > sum.max) sum.max = entry.max;
          }
          // The thread may change between steps (live trees arrive): the loop goes on over what is there.
          if (++trees % treesPerStep === 0) yield trees;
        }
      }
      const rows = [...totals.values()];
      for (const row of rows) row.mean = row.calls > 0 ? row.total / row.calls : 0;
      return rows;
    }
  }

  viewer.TimelineStore = TimelineStore;
  viewer.summariseTree = summariseTree;
  viewer.drawnEnd = drawnEnd;
  viewer.treeLevels = treeLevels;
  viewer.RUN_LENGTHS = RUN_LENGTHS;
})(globalThis.VantrelViewer ??= {});
