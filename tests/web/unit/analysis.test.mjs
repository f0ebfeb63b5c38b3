// The viewer's analysis logic on hand-built trees: level-of-detail aggregation (a sparse thread never becomes a
// solid bar, a pixel's description), merged samples drawn as totals as long as their share,
// frame extraction and the frame strip's bars, Find with its statistics and histogram, the stable thread order,
// and the store's handling of out-of-order trees and of a full window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { viewer } from '../../support/viewer.mjs';
import * as build from '../../support/messages.mjs';

const { ThreadLayout, layoutThread, describePixel } = viewer.levelOfDetail;

function decodeTree(options) {
  return viewer.protocol.decodeMessages(build.sampleTree(options)).messages[0].tree;
}

/* A thread busy `busyUs` of every `periodUs`, each burst a parent with one child of half its length. */
function sparseStore(busyUs, periodUs, count) {
  const store = new viewer.TimelineStore({ windowUs: Infinity, maxSamples: Infinity });
  for (let i = 0; i < count; i++) {
    const start = i * periodUs;
    store.add(decodeTree({ thread: 'Worker', root: { hash: 7, start, length: busyUs,
      children: [{ hash: 8, start, length: busyUs / 2 }] } }));
  }
  return store;
}

test('level of detail: a column is as busy as its samples, per level, never a solid bar over idle time', () => {
  // 1 % busy: 10 µs of every 1000 µs, 1000 bursts over one second, drawn on 100 pixels (10 ms a pixel).
  const store = sparseStore(10, 1000, 1000);
  const thread = store.threadsByName.get('Worker');
  const layout = layoutThread(thread, 0, 1e6, 100, 4, new ThreadLayout());
  assert.equal(layout.boxes.length, 0, 'nothing is a pixel wide');
  // Runs of trees narrower than a pixel share their time out by their span, so a column may be off by part of a run.
  let busy = 0;
  for (let column = 0; column < 100; column++) {
    busy += layout.busy[column];
    assert.ok(Math.abs(layout.fraction(0, column) - 0.01) < 0.0015, `level 0, column ${column}: ${layout.fraction(0, column)}`);
    assert.ok(Math.abs(layout.fraction(1, column) - 0.005) < 0.00075, `level 1, column ${column}`);
    assert.ok(layout.counts[column] >= 10);
  }
  assert.ok(Math.abs(busy - 1000 * 10) < 1e-6, 'all of the busy time is there');
  assert.equal(layout.fraction(2, 50), 0);
  // Zoomed in to 1 µs a pixel, the burst is a box and the idle time beside it is empty.
  const near = layoutThread(thread, 0, 100, 100, 4, layout);
  assert.deepEqual([near.boxes.length / 8, near.boxes[0], near.boxes[1], near.boxes[2]], [2, 0, 10, 0]);
  assert.equal(near.counts[50], 0);
});

test('level of detail: runs of trees narrower than a pixel add up to what their trees would, also after dropping', () => {
  // 10 % busy: 10 µs of every 100 µs. On 10 pixels of 40.96 ms, runs of 256 and 16 trees stand for their trees.
  const store = new viewer.TimelineStore({ windowUs: Infinity, maxSamples: Infinity });
  for (let i = 0; i < 8192; i++) {
    store.add(decodeTree({ thread: 'Busy', root: { hash: 7, start: i * 100, length: 10, children: [{ hash: 8, start: i * 100, length: 4 }] } }));
  }
  const thread = store.threadsByName.get('Busy');
  const check = (start, span, width) => {
    const layout = layoutThread(thread, start, span, width, 2, new ThreadLayout());
    let busy = 0;
    for (let column = 0; column < width; column++) {
      busy += layout.busy[column];
      assert.ok(layout.counts[column] >= span / width / 100, 'every tree in a column is counted');
      assert.ok(Math.abs(layout.fraction(0, column) - 0.1) < 0.01, `column ${column}: ${layout.fraction(0, column)}`);
      assert.ok(Math.abs(layout.fraction(1, column) - 0.04) < 0.01);
    }
    return busy;
  };
  assert.equal(check(0, 409600, 10), 4096 * 10);
  assert.ok(thread.runs[0].length > 0 && thread.runs[1].length > 0, 'the runs were used');
  // Dropping the oldest 5000 trees moves the runs with them.
  store.dropFrom(thread, 5000);
  assert.ok(Math.abs(check(600000, 204800, 5) - 2048 * 10) <= 10);
});

test('level of detail: the pixel under the pointer tells how many samples it holds and which names take its time', () => {
  const store = new viewer.TimelineStore();
  store.add(decodeTree({ thread: 'Main', root: { hash: 1, start: 0, length: 100, children: [
    { hash: 2, start: 0, length: 30 }, { hash: 3, start: 30, length: 10 }, { hash: 2, start: 50, length: 20 },
  ] } }));
  const thread = store.threadsByName.get('Main');
  const pixel = describePixel(thread, 1, 0, 100);
  assert.equal(pixel.count, 3);
  assert.equal(pixel.busy, 60);
  assert.deepEqual(pixel.names.map((n) => [n.hash, n.busy, n.count]), [[2, 50, 2], [3, 10, 1]]);
  assert.equal(pixel.longest.index, 1);
  // A column that cuts a sample counts the part inside it.
  assert.equal(describePixel(thread, 1, 20, 35).busy, 15);
  assert.equal(describePixel(thread, 1, 80, 99).count, 0);
  assert.equal(describePixel(thread, 2, 0, 100).count, 0);
});

test('merged samples and their parents\' children are drawn as totals, laid end to end from the parent\'s start', () => {
  // Integrate and Collide alternate four times: each merged sample starts at its first call and sums four calls, so
  // neither has a place in time; they are laid one after the other, each as long as its total.
  const store = new viewer.TimelineStore();
  store.add(decodeTree({ thread: 'Physics', root: { hash: 1, start: 0, length: 1600, children: [
    { hash: 2, start: 0, length: 400, calls: 4 },
    { hash: 3, start: 150, length: 1000, calls: 4 },
    { hash: 4, start: 1500, length: 50 },
  ] } }));
  const thread = store.threadsByName.get('Physics');
  const tree = thread.tree(0);
  const spans = (indexes) => indexes.map((i) => [viewer.drawnStart(tree, i), viewer.drawnEnd(tree, i)]);
  assert.deepEqual(spans([0, 1, 2, 3]), [[0, 1600], [0, 400], [400, 1400], [1400, 1450]]);
  assert.deepEqual([0, 1, 2, 3].map((i) => viewer.drawnAsTotal(tree, i)), [false, true, true, true]);
  assert.equal(store.sampleAt(thread, 1, 399).index, 1);
  assert.equal(store.sampleAt(thread, 1, 1000).index, 2, 'the second sample, over all of its total');
  assert.equal(store.sampleAt(thread, 1, 1500), null);
  const layout = layoutThread(thread, 0, 1600, 1600, 4, new ThreadLayout());
  const boxes = [];
  for (let k = 0; k < layout.boxes.length; k += 8) boxes.push([layout.boxes[k], layout.boxes[k + 1], layout.boxes[k + 5]]);
  assert.deepEqual(boxes, [[0, 1600, 1], [0, 400, 4], [400, 1000, 4], [1400, 50, 1]]);
});

test('a hot merged child is drawn as long as its share of its parent, zoomed out and in', () => {
  // Render { Trace ×100 { WorldHit ×5000, Shade ×100 }, Present }: WorldHit took 93 % of Render.
  const store = new viewer.TimelineStore();
  store.add(decodeTree({ thread: 'Main', root: { hash: 1, start: 1000, length: 10000, children: [
    { hash: 2, start: 1003, length: 9700, calls: 100, children: [
      { hash: 3, start: 1004, length: 9300, calls: 5000 },
      { hash: 4, start: 1090, length: 300, calls: 100 },
    ] },
    { hash: 5, start: 10900, length: 90 },
  ] } }));
  const thread = store.threadsByName.get('Main');
  const tree = thread.tree(0);
  assert.deepEqual([2, 3].map((i) => viewer.drawnEnd(tree, i) - viewer.drawnStart(tree, i)), [9300, 300]);
  // The unmerged sibling of a merged sample is laid after it too: the parent's children are totals, not places.
  assert.deepEqual([viewer.drawnStart(tree, 4), viewer.drawnEnd(tree, 4), viewer.drawnAsTotal(tree, 4)], [10700, 10790, true]);
  for (const [span, width] of [[20000, 200], [400, 400]]) {
    const layout = layoutThread(thread, 1000, span, width, 4, new ThreadLayout());
    const worldHit = [];
    for (let k = 0; k < layout.boxes.length; k += 8) if (layout.boxes[k + 4] === 3) worldHit.push(layout.boxes[k + 1]);
    const expected = Math.min(9300, span) * (width / span);
    assert.equal(worldHit.length, 1, `one WorldHit box at ${span} µs`);
    assert.ok(Math.abs(worldHit[0] - expected) <= 1.5, `WorldHit is ${worldHit[0]} px of ${expected} at ${span} µs`);
  }
  // A tree without merged samples is drawn as timed and carries no layout.
  store.add(decodeTree({ thread: 'Main', root: { hash: 1, start: 20000, length: 100, children: [{ hash: 2, start: 20050, length: 10 }] } }));
  const plain = thread.tree(1);
  assert.deepEqual([viewer.drawnStart(plain, 1), viewer.drawnEnd(plain, 1), viewer.drawnAsTotal(plain, 1)], [20050, 20060, false]);
});

test('frames: the default is the most frequent complete top-level name of the first thread; bars keep the slowest', () => {
  const store = new viewer.TimelineStore({ windowUs: Infinity, maxSamples: Infinity });
  const lengths = [16000, 15000, 40000, 16000, 17000];
  lengths.forEach((length, i) => store.add(decodeTree({ thread: 'Main', root: { hash: 10, start: i * 50000, length } })));
  store.add(decodeTree({ thread: 'Main', root: { hash: 11, start: 300000, length: 5 } }));
  store.add(decodeTree({ thread: 'Main', partial: true, root: { hash: 12, start: 400000, length: 5 } }));
  store.add(decodeTree({ thread: 'Main', partial: true, root: { hash: 12, start: 400000, length: 6 } }));
  store.add(decodeTree({ thread: 'Audio', root: { hash: 20, start: 0, length: 5 } }));
  const choice = viewer.frames.defaultFrameChoice(store);
  assert.deepEqual(choice, { threadName: 'Main', hash: 10 });
  const frames = viewer.frames.extractFrames(store, choice);
  assert.deepEqual([...frames.lengths], lengths);
  assert.equal(frames.slowest, 2);
  assert.equal(viewer.frames.extractFrames(store, choice), frames, 'cached while the thread is unchanged');

  const wide = viewer.frames.layoutFrameBars(frames, 100, 8);
  assert.deepEqual(wide.map((bar) => [bar.x, bar.width, bar.frame]), [[60, 8, 0], [68, 8, 1], [76, 8, 2], [84, 8, 3], [92, 8, 4]]);
  // On two pixels, each column stands for the slowest of its frames.
  assert.deepEqual(viewer.frames.layoutFrameBars(frames, 2).map((bar) => bar.frame), [0, 2]);
  assert.equal(viewer.frames.extractFrames(store, { threadName: 'Nobody', hash: 1 }).slowest, -1);
});

test('frames: the bar under the pointer is the one whose pixels hold it, else the nearest within half a pixel', () => {
  const barAt = (bars, x) => viewer.frames.frameBarAt(bars, x)?.x ?? null;
  // More frames than pixels: one bar a pixel. A whole-pixel pointer position (a mouse at one device pixel per CSS
  // pixel) is that pixel's column, never the column to its left.
  const lengths = Float64Array.from({ length: 25 }, (_, i) => 1000 + i);
  const narrow = viewer.frames.layoutFrameBars({ lengths }, 10);
  assert.deepEqual(narrow.map((bar) => [bar.x, bar.width]), Array.from({ length: 10 }, (_, i) => [i, 1]));
  const cases = [[narrow, 3, 3], [narrow, 3.3, 3], [narrow, 3.5, 3], [narrow, 3.99, 3], [narrow, 0, 0],
    [narrow, -0.4, 0], [narrow, -0.6, null], [narrow, 9.7, 9], [narrow, 10.4, 9], [narrow, 10.6, null]];
  // Fewer frames than pixels: 8-pixel bars at the right end, from 60.
  const wide = viewer.frames.layoutFrameBars({ lengths: lengths.subarray(0, 5) }, 100);
  cases.push([wide, 68, 68], [wide, 67.9, 60], [wide, 72, 68], [wide, 59.6, 60], [wide, 59.4, null], [wide, 100.4, 92],
    [wide, 100.6, null]);
  // Bars with a gap between them: the nearer one, the left one on a tie.
  const gapped = [{ x: 0, width: 1, frame: 0 }, { x: 2, width: 1, frame: 1 }];
  cases.push([gapped, 1.2, 0], [gapped, 1.7, 2], [gapped, 1.5, 0], [[], 0, null]);
  for (const [bars, x, expected] of cases) assert.equal(barAt(bars, x), expected, `pointer at ${x} on ${bars.length} bars`);
});

test('find: every instance, slowest first, with mean, median, 99th percentile, maximum and a histogram', () => {
  const store = new viewer.TimelineStore({ windowUs: Infinity, maxSamples: Infinity });
  // 100 instances of 1 to 100 µs on two threads, nested one level down.
  for (let i = 1; i <= 100; i++) {
    store.add(decodeTree({ thread: i % 2 ? 'A' : 'B', root: { hash: 1, start: i * 1000, length: 500,
      children: [{ hash: 2, start: i * 1000 + 1, length: i }] } }));
  }
  const names = new viewer.NameCache();
  names.add(1, 'Frame');
  names.add(2, 'Collide');
  names.add(3, 'CollideFast');
  assert.deepEqual([...viewer.find.matchingHashes(names, ' collide ')], [2], 'an exact name wins');
  assert.deepEqual([...viewer.find.matchingHashes(names, 'lide')].sort(), [2, 3]);
  assert.deepEqual([...viewer.find.matchingHashes(names, '#00000001')], [1]);
  assert.equal(viewer.find.matchingHashes(names, '  ').size, 0);

  const result = viewer.find.findInstances(store, new Set([2]), { limit: 10, bins: 10 });
  assert.equal(result.total, 100);
  assert.deepEqual(result.instances.map((found) => found.length), [100, 99, 98, 97, 96, 95, 94, 93, 92, 91]);
  assert.deepEqual([result.instances[0].thread, result.instances[1].thread], ['B', 'A']);
  assert.equal(result.instances[0].start, 100001);
  const s = result.statistics;
  assert.deepEqual([s.count, s.mean, s.median, s.p99, s.max, s.min], [100, 50.5, 50, 99, 100, 1]);
  assert.deepEqual([...result.histogram.counts], [10, 10, 10, 10, 10, 10, 10, 10, 10, 10]);
  assert.equal(result.histogram.log, false);
  // A long tail (most instances 5 to 50 µs, a few up to 100 ms) is binned on a log scale: the usual instances
  // spread over bins of their own instead of all falling into the first.
  const tail = Float64Array.from([...Array(990).keys()].map((i) => 5 + (i % 46)).concat([1e3, 1e4, 3e4, 1e5, 1e5, 1e5, 1e5, 1e5, 1e5, 1e5]))
    .sort();
  const logBins = viewer.find.histogram(tail, 20);
  assert.equal(logBins.log, true);
  assert.ok(logBins.counts.filter((count) => count > 0).length >= 5, `${logBins.counts}`);
  assert.ok(logBins.counts[0] < 990);
  assert.equal(logBins.counts[19], 7);
  assert.ok(logBins.position(1e3) > 0.3 && logBins.position(1e3) < 0.7, 'a decade between the ends lies between them');
  const none = viewer.find.findInstances(store, new Set([9]));
  assert.equal(none.total, 0);
  assert.ok(Number.isNaN(none.statistics.median));
});

test('threads are listed the same way whatever order they first send in: a main thread first, numbers as numbers', () => {
  const orders = [['Worker 10', 'Audio', 'Main', 'Worker 2'], ['Main', 'Worker 2', 'Worker 10', 'Audio'],
    ['Audio', 'Worker 2', 'Worker 10', 'Main']];
  for (const order of orders) {
    const store = new viewer.TimelineStore();
    order.forEach((name, i) => store.add(decodeTree({ thread: name, root: { hash: 1, start: i, length: 1 } })));
    assert.deepEqual(store.threads.map((t) => t.name), ['Main', 'Audio', 'Worker 2', 'Worker 10'], order.join(', '));
  }
  // The profiler's own worker thread comes last and is hidden until asked for.
  const store = new viewer.TimelineStore();
  for (const name of ['Vantrel', 'Zebra', 'Main']) store.add(decodeTree({ thread: name, root: { hash: 1, start: 0, length: 1 } }));
  assert.deepEqual(store.threads.map((t) => [t.name, t.visible]), [['Main', true], ['Zebra', true], ['Vantrel', false]]);
});

test('thousands of thread names cost comparisons in proportion to their number, read as often as a page draws', () => {
  // A program that renames threads as it goes reaches 50,000 names; the list is read after every 500 trees.
  const descriptor = Object.getOwnPropertyDescriptor(Intl.Collator.prototype, 'compare');
  let comparisons = 0;
  Object.defineProperty(Intl.Collator.prototype, 'compare', { configurable: true, get() {
    const compare = descriptor.get.call(this);
    return (a, b) => { comparisons++; return compare(a, b); };
  } });
  try {
    const store = new viewer.TimelineStore({ windowUs: 5000, maxSamples: 20000 });
    const count = 50000;
    const tree = decodeTree({ thread: 'x', root: { hash: 1, start: 0, length: 1 } });
    for (let i = 0; i < count; i++) {
      // Names in a shuffled order, so that neither end of the list is the easy case.
      store.add({ ...tree, threadName: `Job ${(i * 7919) % count}`, start: i, end: i + 1 });
      if (i % 500 === 0) assert.ok(store.threads.length === i + 1);
    }
    const names = store.threads.map((t) => t.name);
    assert.deepEqual(names.slice(0, 3), ['Job 0', 'Job 1', 'Job 2']);
    assert.equal(names[count - 1], `Job ${count - 1}`);
    // Sorting each new name into the list would take about 20 comparisons a name and merging the list at each
    // read half of it; a sort per new thread (the old way) took over a billion here.
    assert.ok(comparisons < 60 * count, `${comparisons} comparisons for ${count} names`);
    // The window and the sample bound found their oldest trees without a walk over every thread.
    assert.ok(store.treeCount <= 5001, `${store.treeCount} trees kept`);
    const kept = store.threads.filter((t) => t.treeCount > 0);
    assert.equal(kept.length, store.treeCount);
    assert.ok(kept.every((t) => t.tree(0).start >= count - 5001), 'only the newest trees are kept');
  } finally {
    Object.defineProperty(Intl.Collator.prototype, 'compare', descriptor);
  }
});

test('trees out of time order are sorted once when read; a full window drops from the front without splicing', () => {
  const store = new viewer.TimelineStore({ windowUs: 10000, maxSamples: Infinity });
  const starts = [5, 1, 4, 2, 3].map((n) => n * 100);
  for (const start of starts) store.add(decodeTree({ thread: 'Main', root: { hash: 1, start, length: 50 } }));
  const thread = store.threadsByName.get('Main');
  assert.equal(thread.sorted, false);
  assert.deepEqual(thread.trees.map((t) => t.start), [100, 200, 300, 400, 500]);
  assert.equal(store.sampleAt(thread, 0, 120).tree.start, 100);
  for (let i = 1; i <= 20000; i++) store.add(decodeTree({ thread: 'Main', root: { hash: 1, start: 500 + i * 10, length: 5 } }));
  // The window keeps the trees ending no earlier than 10 ms before the newest end (200505 µs).
  assert.equal(thread.treeCount, 1001);
  assert.equal(store.treeCount, 1001);
  assert.equal(thread.tree(0).start, 500 + 19000 * 10);
  assert.ok(thread.head < 4096 * 2, 'dropped trees are compacted away');
  assert.equal(thread.topNames.get(1), 1001);
});
