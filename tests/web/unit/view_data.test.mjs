// The data behind the analysis views, on hand-built trees: call paths added up by chain of names (recursion, merged
// calls, one thread or all, a range), the callers and callees of a name, the comparison's per-sample measures
// (a merged sample one sample, a nested same name part of its outer one, nearest-rank percentiles) and its
// changes, the plot store's bounded history, the keyboard's search for slow frames, and the live store's bound on
// what its trees cost, tiny trees included.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { viewer } from '../../support/viewer.mjs';
import * as build from '../../support/messages.mjs';

const { aggregate, ROOT } = viewer.callPaths;
const { captureMeasures, compareMeasures, change } = viewer.compare;

function decodeTree(options) {
  return viewer.protocol.decodeMessages(build.sampleTree(options)).messages[0].tree;
}

/* Frame { Update { AI { AI } }, Render { Draw ×calls } } at `start`. */
function frame(thread, start, { drawCalls = 1, drawLength = 100 } = {}) {
  return decodeTree({ thread, root: { hash: 1, start, length: 1000, children: [
    { hash: 2, start: start + 10, length: 400, children: [
      { hash: 3, start: start + 20, length: 300, children: [{ hash: 3, start: start + 30, length: 100 }] }] },
    { hash: 4, start: start + 500, length: 400, children: [{ hash: 5, start: start + 510, length: drawLength, calls: drawCalls }] },
  ] } });
}

/* The node of `paths` reached by the chain of name hashes, or undefined. */
function nodeOf(paths, chain) {
  let node = ROOT;
  for (const hash of chain) {
    node = paths.children.get(node * 2 ** 32 + hash);
    if (node === undefined) return undefined;
  }
  return node;
}

test('call paths: trees with the same chains of names share nodes; totals, self times and calls add up', () => {
  const store = new viewer.TimelineStore({ windowUs: Infinity, maxSamples: Infinity });
  for (let i = 0; i < 10; i++) store.add(frame('Main', i * 2000, { drawCalls: 4 }));
  store.add(frame('Worker', 500));
  const paths = aggregate(store, {});
  assert.equal(paths.trees, 11);
  assert.equal(paths.samples, 66);
  assert.equal(paths.count, 1 + 6, 'one node per distinct chain, the root included');
  assert.equal(paths.total[ROOT], 11 * 1000);
  const ai = nodeOf(paths, [1, 2, 3]);
  const inner = nodeOf(paths, [1, 2, 3, 3]);
  assert.equal(paths.total[ai], 11 * 300);
  assert.equal(paths.total[inner], 11 * 100, 'recursion is a deeper path, not the same node');
  assert.equal(paths.self[ai], 11 * 200);
  assert.equal(paths.calls[nodeOf(paths, [1, 4, 5])], 10 * 4 + 1, 'merged calls count as calls');
  assert.deepEqual(paths.childrenOf(nodeOf(paths, [1])), [nodeOf(paths, [1, 2]), nodeOf(paths, [1, 4])]);
  assert.deepEqual(paths.pathTo(inner), [nodeOf(paths, [1]), nodeOf(paths, [1, 2]), ai, inner]);

  const worker = aggregate(store, { thread: store.threadsByName.get('Worker') });
  assert.equal(worker.trees, 1);
  const range = aggregate(store, { start: 4500, end: 6100 });  // overlaps the frames at 4000 and 6000, and nothing else
  assert.equal(range.trees, 2);
  store.threadsByName.get('Worker').visible = false;
  assert.equal(aggregate(store, {}).trees, 10, 'over all threads means the visible ones');
  assert.equal(aggregate(store, { tree: store.threadsByName.get('Main').tree(3) }).trees, 1);
});

test('call paths: the callers and callees of a name, its recursion counted once in its total', () => {
  const store = new viewer.TimelineStore({ windowUs: Infinity, maxSamples: Infinity });
  store.add(frame('Main', 0));
  store.add(decodeTree({ thread: 'Main', root: { hash: 3, start: 5000, length: 50 } }));  // AI at the top level too
  const paths = aggregate(store, {});
  const ai = paths.neighbours(3);
  assert.equal(ai.total, 300 + 50, 'the inner AI lies within the outer one');
  assert.equal(ai.calls, 3);
  assert.deepEqual(ai.callers.map((c) => [c.hash, c.total]), [[2, 300], [3, 100], [null, 50]]);
  assert.deepEqual(ai.callees.map((c) => [c.hash, c.total]), [[3, 100]]);
  const render = paths.neighbours(4);
  assert.deepEqual(render.callers.map((c) => c.hash), [1]);
  assert.deepEqual(render.callees.map((c) => c.hash), [5]);
});

test('compare: per sample, as vantrel-capture diff measures: a merged sample is one, a nested same name none', () => {
  const store = new viewer.TimelineStore({ windowUs: Infinity, maxSamples: Infinity });
  // Draw: 98 samples of 10 µs, then one merged sample of 2 calls taking 2000 µs in all.
  const draws = [];
  for (let i = 0; i < 98; i++) draws.push({ hash: 5, start: i * 20, length: 10 });
  draws.push({ hash: 5, start: 3000, length: 2000, calls: 2 });
  store.add(decodeTree({ thread: 'Main', root: { hash: 1, start: 0, length: 6000, children: draws } }));
  store.add(frame('Worker', 10000));  // AI { AI }: one sample of AI, with two calls
  const measures = captureMeasures(store);
  const draw = captureMeasures(store, 'Main').get(5);
  assert.equal(draw.samples, 99);
  assert.equal(draw.calls, 100);
  assert.equal(draw.mean, (98 * 10 + 2000) / 99);
  assert.equal(draw.median, 10);
  assert.equal(draw.p99, 2000, 'nearest rank: the 99th of 99 samples');
  const ai = measures.get(3);
  assert.deepEqual([ai.samples, ai.calls, ai.mean], [1, 2, 300]);
  assert.equal(captureMeasures(store, 'Worker').get(5).calls, 1, 'one thread only');

  const faster = new viewer.TimelineStore({ windowUs: Infinity, maxSamples: Infinity });
  faster.add(decodeTree({ thread: 'Main', root: { hash: 1, start: 0, length: 3000, children: [{ hash: 6, start: 0, length: 5 }] } }));
  const rows = compareMeasures(captureMeasures(store, 'Main'), captureMeasures(faster));
  assert.deepEqual(rows.map((row) => row.hash), [1, 5, 6], 'the heaviest first');
  assert.equal(rows[0].mean, -0.5);
  assert.equal(rows[1].b, null, 'a name missing on one side has no measures there');
  assert.ok(Number.isNaN(rows[1].mean));
  assert.ok(Number.isNaN(change(0, 5)));

  // The histograms reach a little past the larger p99: the one long Draw falls into the last bin.
  const values = Float64Array.from({ length: 200 }, (_, i) => (i === 199 ? 2000 : 10 + (i % 10)));
  const preempted = { samples: 200, values: values.sort(), p99: viewer.find.percentile(values, 0.99) };
  const { low, high, counts, clipped } = viewer.compare.overlaidHistograms(preempted, null);
  assert.equal(low, 10);
  assert.ok(clipped && high > 19 && high < 25, `up to ${high}`);
  assert.equal(counts[0].reduce((sum, n) => sum + n, 0), 200);
  assert.equal(counts[0][counts[0].length - 1], 1, 'the long one alone in the last bin');
});

test('plot store: numeric values in stream time, in order, bounded; groups and constants are not plots', () => {
  const store = new viewer.PlotStore();
  const snapshot = (values) => [
    { nameHash: 0, type: 0, value: null, parent: -1, key: 'root' },
    { nameHash: 11, type: 0, value: null, parent: 0, key: 'g' },
    { nameHash: 12, type: 7, value: values[0], parent: 1, key: 'g/a' },
    { nameHash: 13, type: 1, value: values[1], parent: 1, key: 'g/b' },
  ];
  store.apply(snapshot([1, 0]), null);  // before any tree: no time yet
  assert.equal(store.plots.size, 0);
  for (let i = 0; i < 10; i++) store.apply(snapshot([i * 1.5, 1]), 100 * i);
  store.apply(snapshot([7, 1]), 50);  // a time before the last is held at the last
  const a = store.plots.get('g/a');
  assert.deepEqual(a.names, [11, 12]);
  assert.equal(a.count, 11);
  assert.equal(a.times[10], 900);
  assert.ok(a.varies);
  assert.ok(!store.plots.get('g/b').varies);
  assert.equal(a.firstFrom(250), 3);
  const total = viewer.PlotStore.MAX_POINTS + 10;
  for (let i = 0; i < total; i++) store.apply(snapshot([i, 1]), 1000 + i);
  assert.ok(a.count <= viewer.PlotStore.MAX_POINTS);
  assert.equal(a.values[a.count - 1], total - 1, 'the newest value is kept');
  assert.equal(a.times[a.count - 1] - a.times[0], a.count - 1, 'and the ones before it, without a gap');
});

test('keyboard: the next and previous slow frame from a time', () => {
  const frames = { starts: Float64Array.from([0, 10, 20, 30, 40]), lengths: Float64Array.from([5, 50, 5, 60, 5]) };
  const { slowFrameFrom } = viewer.keyboard;
  assert.equal(slowFrameFrom(frames, -1, 1, 20), 1);
  assert.equal(slowFrameFrom(frames, 10, 1, 20), 3, 'strictly after the frame shown');
  assert.equal(slowFrameFrom(frames, 30, 1, 20), -1);
  assert.equal(slowFrameFrom(frames, 30, -1, 20), 1);
  assert.equal(slowFrameFrom(frames, 10, -1, 20), -1);
});

test('live store: tiny trees are bounded by what they cost, not by their samples alone', () => {
  const bound = 8 * 2 ** 20;
  const store = new viewer.TimelineStore({ windowUs: Infinity, maxSamples: 2e6, maxBytes: bound });
  const template = decodeTree({ thread: 'Main', root: { hash: 1, start: 0, length: 5 } });
  let dropped = 0;
  for (let i = 0; i < 30000; i++) {
    store.add({ ...template, start: i * 10, end: i * 10 + 5, levels: null, drawn: null });
    if (store.estimatedBytes > bound) dropped++;
  }
  assert.equal(dropped, 0, 'never past the bound');
  assert.ok(store.treeCount < 30000 && store.treeCount > 5000, `${store.treeCount} trees kept`);
  assert.equal(store.droppedTrees, 30000 - store.treeCount, 'the oldest went');
  const thread = store.threadsByName.get('Main');
  assert.equal(thread.tree(0).start, (30000 - store.treeCount) * 10);
  assert.ok(thread.items.slice(0, thread.head).every((tree) => tree === null), 'the dropped trees are let go at once');
});
