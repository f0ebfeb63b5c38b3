/* Timeline store: the decoded sample trees of one capture, one time-ordered list per thread, kept within a bounded
 * window (the most recent `windowUs` microseconds, at most `maxSamples` samples and at most about `maxBytes` bytes
 * counting each tree's own cost; the oldest trees go first), so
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

  const { SampleTimes: T, SampleFields: F, NO_PARENT, sampleColour, isMergedAt } = viewer.protocol;
  const COMPACT_AFTER = 4096;  // dropped trees kept before the list is copied down (a multiple of every run length)
  const RUN_LENGTHS = [256, 16, 4];  // longest first; each divides the one before it

  /* Threads are listed the same way on every run of a program: a main thread first, the profiler's own worker
   * thread last, the rest by name, with numbers in names compared as numbers (Worker 2 before Worker 10). The order
   * trees happen to arrive in varies. */
  const MAIN_THREAD = /^main(?:[ _-]?thread)?$/i;
  const PROFILER_THREAD = 'Vantrel';  // the name the profiler gives its worker thread
  const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
  function threadRank(name) { return MAIN_THREAD.test(name) ? 0 : name === PROFILER_THREAD ? 2 : 1; }
  function compareThreads(a, b) {
    return a.rank - b.rank || collator.compare(a.name, b.name) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
  }
  function isProfilerThread(name) { return name === PROFILER_THREAD; }

  /* Where each sample is drawn: [start, end] per sample, or null when every sample is drawn as it was timed. A
   * sample that merged repeated calls starts at its first call and carries the sum of all calls, so its time is no
   * place on the clock: it is drawn as a total instead. The children of a parent drawn as a total, or of a parent
   * with a merged child, are laid end to end from the parent's drawn start in their order, each as long as its total
   * (merged children's times fit inside their parent's total, however the calls interleaved). Every other sample
   * is drawn as it was timed, within its parent. Worked out once per tree, in one pass in pre-order. */
  const AS_TIMED = Object.freeze({ spans: new Float64Array(0), totals: new Uint8Array(0) });  // a tree without merges
  function drawnSpans(tree) {
    if (tree.drawn !== null) return tree.drawn === AS_TIMED ? null : tree.drawn;
    const { times, fields, count, timeBase } = tree;
    let anyMerged = false;
    for (let i = 0; i < count; i++) {
      if (isMergedAt(fields, i)) { anyMerged = true; break; }
    }
    if (!anyMerged) {
      tree.drawn = AS_TIMED;
      return null;
    }
    // spans[2i], spans[2i + 1]: drawn start and end; totals[i]: 1 where the sample is drawn as a total. Cut from
    // shared blocks: every tree with a merged sample on screen gets them, and two buffers of its own each would
    // take more than its samples.
    const spans = viewer.protocol.carveFloat64(2 * count);
    const totals = viewer.protocol.carveUint8(count);
    const cursor = new Float64Array(count);   // where a parent's next child laid end to end starts
    const laidOut = new Uint8Array(count);    // 1 where a parent's children are laid end to end
    const latestAt = new Uint32Array(tree.maxLevel + 1);  // the latest sample per level: the next one's parent
    for (let i = 0; i < count; i++) {
      const t = i * T.STRIDE;
      const f = i * F.STRIDE;
      const level = fields[f + F.LEVEL];
      const parent = level === 0 ? NO_PARENT : latestAt[level - 1];
      latestAt[level] = i;
      const length = times[t + T.LENGTH];
      let start;
      let end;
      if (parent === NO_PARENT) {
        start = timeBase + times[t + T.START];
        end = start + length;
        totals[i] = isMergedAt(fields, i) ? 1 : 0;
      } else {
        const low = spans[2 * parent];
        const high = spans[2 * parent + 1];
        if (laidOut[parent]) {
          start = Math.min(cursor[parent], high);
          end = Math.min(start + length, high);
          cursor[parent] = end;
          totals[i] = 1;
        } else {
          const timed = timeBase + times[t + T.START];
          start = Math.min(Math.max(timed, low), high);
          end = Math.min(Math.max(timed + length, start), high);
        }
      }
      spans[2 * i] = start;
      spans[2 * i + 1] = end;
      cursor[i] = start;
      if (totals[i]) laidOut[i] = 1;
      else {
        for (let c = i + 1; c < fields[f + F.END]; c = fields[c * F.STRIDE + F.END]) {
          if (isMergedAt(fields, c)) { laidOut[i] = 1; break; }
        }
      }
    }
    tree.drawn = { spans, totals };
    return tree.drawn;
  }

  function drawnStart(tree, index) {
    const drawn = drawnSpans(tree);
    return drawn ? drawn.spans[2 * index] : tree.timeBase + tree.times[index * T.STRIDE + T.START];
  }

  function drawnEnd(tree, index) {
    const drawn = drawnSpans(tree);
    if (drawn) return drawn.spans[2 * index + 1];
    const t = index * T.STRIDE;
    return tree.timeBase + tree.times[t + T.START] + tree.times[t + T.LENGTH];
  }

  /* Whether a sample is drawn as a total (striped, not at the time of its calls). */
  function drawnAsTotal(tree, index) {
    const drawn = drawnSpans(tree);
    return drawn ? drawn.totals[index] === 1 : false;
  }

  /* A heap of threads by a key that may only be a lower bound of the thread's true key (trees arriving late lower
   * it): each thread has at most one live entry (its key is kept in thread[slot]); `take` gives the thread whose
   * true key is smallest, re-filing the threads whose bound was low, so that a store of many threads finds its
   * oldest without a walk over all of them. */
  class ThreadHeap {
    constructor(slot, trueKey) {
      this.slot = slot;
      this.trueKey = trueKey;
      this.keys = [];
      this.threads = [];
    }

    /* Files `thread` under `key` unless it is filed under a smaller key already. */
    lower(thread, key) {
      if (thread[this.slot] <= key) return;
      thread[this.slot] = key;
      this.push(key, thread);
    }

    /* The thread of the smallest true key, taken off the heap (the caller files it again), or null when empty. */
    take() {
      while (this.keys.length > 0) {
        const key = this.keys[0];
        const thread = this.threads[0];
        this.pop();
        if (thread[this.slot] !== key) continue;  // a stale entry: the thread was filed again under a lower key
        const exact = this.trueKey(thread);
        if (exact > key) {
          thread[this.slot] = exact;
          if (exact !== Infinity) this.push(exact, thread);
          continue;
        }
        thread[this.slot] = Infinity;
        return thread;
      }
      return null;
    }

    /* The smallest key filed (a lower bound of every thread's true key). */
    get min() { return this.keys.length > 0 ? this.keys[0] : Infinity; }

    push(key, thread) {
      const { keys, threads } = this;
      let i = keys.length;
      keys.push(key);
      threads.push(thread);
      while (i > 0) {
        const up = (i - 1) >> 1;
        if (keys[up] <= key) break;
        keys[i] = keys[up];
        threads[i] = threads[up];
        i = up;
      }
      keys[i] = key;
      threads[i] = thread;
    }

    pop() {
      const { keys, threads } = this;
      const key = keys.pop();
      const thread = threads.pop();
      const n = keys.length;
      if (n === 0) return;
      let i = 0;
      for (;;) {
        let child = 2 * i + 1;
        if (child >= n) break;
        if (child + 1 < n && keys[child + 1] < keys[child]) child++;
        if (keys[child] >= key) break;
        keys[i] = keys[child];
        threads[i] = threads[child];
        i = child;
      }
      keys[i] = key;
      threads[i] = thread;
    }
  }

  /* Per-level totals of a tree or a run of trees: { start, end, levels, data } where data holds, for each level,
   * the busy time (data[level]), the sample count (data[levels + level]), the colour of the busiest part
   * (data[2 * levels + level]) and that part's busy time (data[3 * levels + level]). One array per record: a capture
   * holds hundreds of thousands of them. */
  const SMALL_TREE = 8;  // trees of at most this many samples are added up when asked, not kept
  let scratch = { start: 0, end: 0, levels: 0, data: new Float64Array(64) };

  function emptyTotals(levels, keep) {
    if (keep) return { start: 0, end: 0, levels, data: viewer.protocol.carveFloat64(4 * levels) };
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
        data[2 * levels + level] = sampleColour(tree.fields, i);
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
      this.rank = threadRank(name);
      // The profiler's own worker thread is listed but not drawn until asked for: its many small trees would
      // crowd out the program's.
      this.visible = !isProfilerThread(name);
      this.windowKey = Infinity;  // the store's heaps: a lower bound of the front tree's end and of its start
      this.oldestKey = Infinity;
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
        // Nothing reads below the head: the slot lets the tree go now rather than at the next compaction.
        this.items[this.head + i] = null;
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

  // What a stored tree costs the page, measured in Node (the engine chromium runs): at most 44 bytes a sample in
  // its two typed arrays (32 where its times are whole microseconds, as the profiler sends them), and about 600
  // bytes a tree for its record, the arrays' views and its slots in the thread's lists, whatever its size. A bound on samples alone let a stream of tiny trees take several times the
  // memory the same samples take in big trees.
  const SAMPLE_BYTES = 44;
  const TREE_BYTES = 600;

  class TimelineStore {
    constructor({ windowUs = 30e6, maxSamples = 2e6, maxBytes = Infinity } = {}) {
      this.windowUs = windowUs;
      this.maxSamples = maxSamples;
      this.maxBytes = maxBytes;
      this.threadList = [];   // in the order they came
      this.sortedThreads = [];
      this.newThreads = [];   // not yet in sortedThreads
      this.threadsByName = new Map();
      // The threads by the end of their front tree (for the time window) and by its start (for the sample bound).
      this.byFrontEnd = new ThreadHeap('windowKey', (thread) => {
        if (thread.treeCount === 0) return Infinity;
        thread.ensureSorted();
        return thread.maxEnd[thread.head];
      });
      this.byFrontStart = new ThreadHeap('oldestKey', (thread) => (thread.treeCount > 1 ? thread.tree(0).start : Infinity));
      this.sampleCount = 0;
      this.treeCount = 0;
      this.droppedTrees = 0;
      this.end = -Infinity;   // latest end among the trees received
      this.version = 0;
    }

    /* The threads in the stable display order. A program may name thousands of threads: they are sorted when next
     * read, once for any number of new ones, never per new thread. */
    get threads() {
      if (this.newThreads.length > 0) {
        // The new ones are sorted among themselves and merged in: linear in the list, however often it is read.
        const added = this.newThreads.sort(compareThreads);
        const old = this.sortedThreads;
        const merged = new Array(old.length + added.length);
        let i = 0;
        let j = 0;
        for (let k = 0; k < merged.length; k++) {
          merged[k] = j >= added.length || (i < old.length && compareThreads(old[i], added[j]) <= 0) ? old[i++] : added[j++];
        }
        this.sortedThreads = merged;
        this.newThreads = [];
      }
      return this.sortedThreads;
    }

    thread(name) {
      let thread = this.threadsByName.get(name);
      if (!thread) {
        thread = new ThreadTimeline(name);
        this.threadList.push(thread);
        this.newThreads.push(thread);
        this.threadsByName.set(name, thread);
      }
      return thread;
    }

    add(tree) {
      const thread = this.thread(tree.threadName);
      const before = thread.sampleCount;
      const treesBefore = thread.treeCount;
      const previousStart = treesBefore > 0 ? thread.items[thread.items.length - 1].start : Infinity;
      thread.insert(tree);
      // The thread's front may now be this tree (it was empty, or the tree came late): file it under a bound.
      if (treesBefore === 0 || tree.start < previousStart) {
        this.byFrontEnd.lower(thread, thread.treeCount === 1 ? thread.maxEnd[thread.head] : tree.end);
      }
      if (thread.treeCount > 1 && (treesBefore <= 1 || tree.start < previousStart)) {
        this.byFrontStart.lower(thread, Math.min(tree.start, thread.items[thread.head].start));
      }
      this.sampleCount += thread.sampleCount - before;
      this.treeCount += thread.treeCount - treesBefore;
      if (tree.end > this.end) this.end = tree.end;
      this.evict();
      this.version++;
    }

    /* Drops what lies outside the window and beyond the sample bound. The heaps name the threads to look at, so
     * this costs a few heap steps per dropped tree, whatever the number of threads. */
    evict() {
      if (this.windowUs !== Infinity) {
        const cut = this.end - this.windowUs;
        while (this.byFrontEnd.min < cut) {
          const thread = this.byFrontEnd.take();
          if (!thread) break;
          // Taking it sorted a thread whose latest tree arrived late, so the front really is its oldest.
          let old = thread.head;
          while (old < thread.items.length && thread.maxEnd[old] < cut) old++;
          if (old > thread.head) this.dropFrom(thread, old - thread.head);
          if (thread.treeCount > 0) this.byFrontEnd.lower(thread, thread.maxEnd[thread.head]);
        }
      }
      while (this.sampleCount > this.maxSamples || this.estimatedBytes > this.maxBytes) {
        // A single huge tree per thread is kept rather than showing nothing: such threads are not on the heap.
        const oldest = this.byFrontStart.take();
        if (!oldest) break;
        this.dropFrom(oldest, 1);
        if (oldest.treeCount > 1) this.byFrontStart.lower(oldest, oldest.tree(0).start);
      }
    }

    dropFrom(thread, count) {
      this.sampleCount -= thread.dropFront(count);
      this.treeCount -= count;
      this.droppedTrees += count;
      // Its front moved later: the bounds it is filed under in both heaps still hold.
    }

    /* What the stored trees take of the page's memory, about. */
    get estimatedBytes() { return this.sampleCount * SAMPLE_BYTES + this.treeCount * TREE_BYTES; }

    /* Earliest start among the stored trees. */
    get start() {
      let start = Infinity;
      for (const thread of this.threadList) if (thread.treeCount > 0 && thread.tree(0).start < start) start = thread.tree(0).start;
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
          if (time >= drawnStart(tree, index) && time <= drawnEnd(tree, index)) {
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
     * thread: an array of { hash, samples, calls, total, self, mean, max } (times in microseconds; mean and max
     * per sample). */
    aggregate(start, end, only = null) {
      const steps = this.aggregateSteps(start, end, only);
      for (;;) {
        const step = steps.next();
        if (step.done) return step.value;
      }
    }

    /* The same, as a generator that pauses after about every `samplesPerStep` samples, so that a view can spread
     * the work over several animation frames; its return value is the rows. A sample nested inside a sample of the
     * same name adds its calls and self time but is no sample of its own: its ancestor's total holds it. So total
     * over samples is the mean per sample, and max the longest sample; a merged sample counts once, with its calls.
     * Nothing is kept per tree or made per sample: the sums are columns of typed arrays, one slot per name. */
    * aggregateSteps(start, end, only = null, samplesPerStep = 1 << 16) {
      const slots = new Map();  // name hash -> its slot in the columns
      let hashes = new Uint32Array(256);
      let sums = new Float64Array(256 * SUM_FIELDS);
      let active = new Uint32Array(256);  // how many of the open samples carry the slot's name
      let open = new Uint32Array(64);     // the samples enclosing the current one, and their slots
      let openSlots = new Uint32Array(64);
      let sinceStep = 0;
      for (const thread of only ? [only] : this.threads) {
        if (!only && !thread.visible) continue;
        const items = thread.items;
        for (let k = thread.firstEndingAfter(start); k < items.length; k++) {
          const tree = items[k];
          if (tree.start > end) break;
          if (tree.end < start) continue;
          const { fields, times, count } = tree;
          if (open.length <= tree.maxLevel) {
            open = new Uint32Array(2 * (tree.maxLevel + 1));
            openSlots = new Uint32Array(open.length);
          }
          let depth = 0;
          for (let i = 0; i < count; i++) {
            const f = i * F.STRIDE;
            while (depth > 0 && fields[open[depth - 1] * F.STRIDE + F.END] <= i) active[openSlots[--depth]]--;
            const hash = fields[f + F.NAME];
            let slot = slots.get(hash);
            if (slot === undefined) {
              slot = slots.size;
              slots.set(hash, slot);
              if (slot === hashes.length) {
                hashes = grown(hashes);
                sums = grown(sums);
                active = grown(active);
              }
              hashes[slot] = hash;
            }
            const t = i * T.STRIDE;
            const length = times[t + T.LENGTH];
            const v = slot * SUM_FIELDS;
            sums[v + 1] += fields[f + F.CALLS];
            sums[v + 3] += times[t + T.SELF];
            if (active[slot] === 0) {
              sums[v]++;
              sums[v + 2] += length;
            }
            if (length > sums[v + 4]) sums[v + 4] = length;
            open[depth] = i;
            openSlots[depth++] = slot;
            active[slot]++;
          }
          while (depth > 0) active[openSlots[--depth]]--;
          // The thread may change between steps (live trees arrive): the loop goes on over what is there.
          sinceStep += count;
          if (sinceStep >= samplesPerStep) {
            sinceStep = 0;
            yield k;
          }
        }
      }
      const rows = new Array(slots.size);
      for (let slot = 0; slot < rows.length; slot++) {
        const v = slot * SUM_FIELDS;
        const samples = sums[v];
        rows[slot] = { hash: hashes[slot], samples, calls: sums[v + 1], total: sums[v + 2], self: sums[v + 3],
          mean: samples > 0 ? sums[v + 2] / samples : 0, max: sums[v + 4] };
      }
      return rows;
    }
  }

  /* Per name: samples, calls, total, self and longest sample. */
  const SUM_FIELDS = 5;
  function grown(array) {
    const bigger = new array.constructor(2 * array.length);
    bigger.set(array);
    return bigger;
  }

  viewer.TimelineStore = TimelineStore;
  viewer.drawnStart = drawnStart;
  viewer.drawnEnd = drawnEnd;
  viewer.drawnAsTotal = drawnAsTotal;
  viewer.isProfilerThread = isProfilerThread;
  viewer.treeLevels = treeLevels;
  viewer.RUN_LENGTHS = RUN_LENGTHS;
})(globalThis.VantrelViewer ??= {});
