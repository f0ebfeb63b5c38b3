/* Call paths: the sample trees of a selection added up by path from the top level, the data behind the flame graph
 * and its callers-and-callees lists. Two trees whose samples follow the same chain of names land on the same
 * nodes, so a thousand frames make one picture. Pure code, called on the main thread by the flame graph; the work
 * is a generator that pauses every few thousand samples, so that an aggregation over a whole large recording is
 * spread over animation frames instead of freezing the page.
 *
 * Nodes are rows of typed arrays (parent, name hash, total, self, calls, colour; node 0 is the root above every top-level
 * sample), never one object per node: a recording of millions of samples can have hundreds of thousands of paths. */
(function (viewer) {
  'use strict';

  const { SampleTimes: T, SampleFields: F, sampleColour } = viewer.protocol;
  const ROOT = 0;
  const SAMPLES_PER_STEP = 16384;
  const KEY_SCALE = 2 ** 32;  // a child is found by parent * 2^32 + name hash, exact below 2^21 nodes…
  const MAX_NODES = 1 << 21;  // …so past that, new paths fold into their parent (never reached by real programs)

  class CallPaths {
    constructor() {
      this.count = 1;
      this.parent = new Int32Array(1024);
      this.hash = new Uint32Array(1024);
      this.total = new Float64Array(1024);
      this.self = new Float64Array(1024);
      this.calls = new Float64Array(1024);
      this.colour = new Uint32Array(1024);
      this.parent[ROOT] = -1;
      this.children = new Map();  // parent * 2^32 + hash -> node
      this.trees = 0;
      this.samples = 0;
      this.childLists = null;     // node -> its children, heaviest first (built once the sums are complete)
    }

    grow() {
      const size = this.parent.length * 2;
      for (const field of ['parent', 'hash', 'total', 'self', 'calls', 'colour']) {
        const bigger = new this[field].constructor(size);
        bigger.set(this[field]);
        this[field] = bigger;
      }
    }

    child(parent, hash) {
      const key = parent * KEY_SCALE + hash;
      let node = this.children.get(key);
      if (node === undefined) {
        if (this.count >= MAX_NODES) return parent;
        if (this.count === this.parent.length) this.grow();
        node = this.count++;
        this.parent[node] = parent;
        this.hash[node] = hash;
        this.children.set(key, node);
      }
      return node;
    }

    /* Adds every sample of `tree` under the root. `scratch` has room for a node per level of the tree. */
    addTree(tree, scratch) {
      const { times, fields, count } = tree;
      for (let i = 0; i < count; i++) {
        const f = i * F.STRIDE;
        const t = i * T.STRIDE;
        const level = fields[f + F.LEVEL];
        const node = this.child(level === 0 ? ROOT : scratch[level - 1], fields[f + F.NAME]);
        scratch[level] = node;  // in pre-order, the node of the latest sample at a level is the next one's parent
        this.colour[node] = sampleColour(fields, i);
        this.total[node] += times[t + T.LENGTH];
        this.self[node] += times[t + T.SELF];
        this.calls[node] += fields[f + F.CALLS];
      }
      this.total[ROOT] += tree.end - tree.start;
      this.trees++;
      this.samples += count;
    }

    /* The children of `node`, heaviest first. */
    childrenOf(node) {
      if (!this.childLists) {
        const lists = new Map();
        for (let n = 1; n < this.count; n++) {
          const p = this.parent[n];
          let list = lists.get(p);
          if (!list) lists.set(p, list = []);
          list.push(n);
        }
        for (const list of lists.values()) list.sort((a, b) => this.total[b] - this.total[a] || this.hash[a] - this.hash[b]);
        this.childLists = lists;
      }
      return this.childLists.get(node) ?? [];
    }

    depthOf(node) {
      let depth = 0;
      for (let n = node; n !== ROOT; n = this.parent[n]) depth++;
      return depth;
    }

    /* The nodes from the root's child down to `node`. */
    pathTo(node) {
      const path = [];
      for (let n = node; n !== ROOT && n >= 0; n = this.parent[n]) path.push(n);
      return path.reverse();
    }

    /* The callers and callees of a name over every path it is on: { total, self, calls, callers, callees }, where
     * callers and callees are arrays of { hash, total, calls } heaviest first (hash null for the top level). The
     * name's own total counts a path once even where the name recurses within it. */
    neighbours(hash) {
      const callers = new Map();
      const callees = new Map();
      const add = (map, key, node) => {
        let entry = map.get(key);
        if (!entry) map.set(key, entry = { hash: key, total: 0, calls: 0 });
        entry.total += this.total[node];
        entry.calls += this.calls[node];
      };
      let total = 0;
      let self = 0;
      let calls = 0;
      for (let n = 1; n < this.count; n++) {
        const p = this.parent[n];
        if (p !== ROOT && this.hash[p] === hash) add(callees, this.hash[n], n);
        if (this.hash[n] !== hash) continue;
        add(callers, p === ROOT ? null : this.hash[p], n);
        self += this.self[n];
        calls += this.calls[n];
        let outer = false;
        for (let a = p; a !== ROOT; a = this.parent[a]) if (this.hash[a] === hash) { outer = true; break; }
        if (!outer) total += this.total[n];
      }
      const sorted = (map) => [...map.values()].sort((a, b) => b.total - a.total);
      return { total, self, calls, callers: sorted(callers), callees: sorted(callees) };
    }
  }

  /* Adds up the trees of `timeline` that overlap [start, end] on `thread` (or on every visible thread when it is
   * null), or only `tree` when one is given. Yields now and then; returns the CallPaths. A tree that overlaps the
   * range counts whole, as in the statistics, so both views agree on what a range holds. */
  function* aggregateSteps(timeline, { start = -Infinity, end = Infinity, thread = null, tree = null } = {}) {
    const paths = new CallPaths();
    let scratch = new Int32Array(256);
    const add = (one) => {
      if (scratch.length <= one.maxLevel) scratch = new Int32Array(2 * (one.maxLevel + 1));
      paths.addTree(one, scratch);
    };
    if (tree) {
      add(tree);
      return paths;
    }
    let sinceYield = 0;
    for (const one of thread ? [thread] : timeline.threads) {
      if (!thread && !one.visible) continue;
      const items = one.items;
      for (let i = one.firstEndingAfter(start); i < items.length; i++) {
        const candidate = items[i];
        if (candidate.start > end) break;
        if (candidate.end < start) continue;
        add(candidate);
        sinceYield += candidate.count;
        if (sinceYield >= SAMPLES_PER_STEP) {
          sinceYield = 0;
          yield paths;
        }
      }
    }
    return paths;
  }

  function aggregate(timeline, options) {
    const steps = aggregateSteps(timeline, options);
    for (;;) {
      const step = steps.next();
      if (step.done) return step.value;
    }
  }

  viewer.callPaths = Object.freeze({ CallPaths, aggregateSteps, aggregate, ROOT });
})(globalThis.VantrelViewer ??= {});
