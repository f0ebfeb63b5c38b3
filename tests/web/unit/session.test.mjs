// The session and its stores on decoded hand-built messages: the bounded timeline window, hit testing, the
// per-name statistics (recursion counted once), partial trees, property change flags and history, counters of
// unknown and malformed messages, and pausing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { viewer } from '../../support/viewer.mjs';
import * as build from '../../support/messages.mjs';

function decodeTree(options) {
  return viewer.protocol.decodeMessages(build.sampleTree(options)).messages[0].tree;
}

function frameTree(thread, start, length = 100) {
  return decodeTree({ thread, root: { hash: 1, start, length, children: [{ hash: 2, start: start + 10, length: length / 2 }] } });
}

test('the timeline keeps only the recent window, per thread, in time order', () => {
  const store = new viewer.TimelineStore({ windowUs: 1000, maxSamples: Infinity });
  for (let start = 0; start <= 5000; start += 500) store.add(frameTree('Main', start));
  store.add(frameTree('Render', 5100));
  store.add(frameTree('Main', 5050));  // late arrival lands in order
  const main = store.threadsByName.get('Main');
  // The window reaches back 1000 µs from the newest end (5200): the tree of 4000 to 4100 is gone.
  assert.deepEqual(main.trees.map((t) => t.start), [4500, 5000, 5050]);
  assert.equal(store.start, 4500);
  assert.equal(store.end, 5200);
  assert.equal(store.sampleCount, 8);
  assert.equal(store.treeCount, 4);
  assert.deepEqual(store.threads.map((t) => t.name), ['Main', 'Render']);
});

test('the timeline drops the oldest trees beyond its sample cap, keeping one per thread', () => {
  const store = new viewer.TimelineStore({ windowUs: Infinity, maxSamples: 6 });
  for (let i = 0; i < 5; i++) store.add(frameTree('A', i * 1000));
  store.add(frameTree('B', 100));
  assert.equal(store.sampleCount, 6);
  assert.deepEqual(store.threadsByName.get('A').trees.map((t) => t.start), [3000, 4000]);
  assert.equal(store.droppedTrees, 3);
  const single = new viewer.TimelineStore({ maxSamples: 1 });
  single.add(frameTree('A', 0));
  assert.equal(single.treeCount, 1);
});

test('sampleAt finds the sample under a time at a level, or nothing', () => {
  const store = new viewer.TimelineStore();
  store.add(decodeTree({ thread: 'Main', root: { hash: 10, start: 0, length: 100, children: [
    { hash: 11, start: 0, length: 40, children: [{ hash: 13, start: 5, length: 10 }] },
    { hash: 12, start: 50, length: 40 },
  ] } }));
  store.add(decodeTree({ thread: 'Main', root: { hash: 20, start: 200, length: 50 } }));
  const thread = store.threadsByName.get('Main');
  const nameAt = (level, time) => {
    const hit = store.sampleAt(thread, level, time);
    return hit && hit.tree.fields[hit.index * viewer.protocol.SampleFields.STRIDE];
  };
  assert.equal(nameAt(0, 30), 10);
  assert.equal(nameAt(1, 30), 11);
  assert.equal(nameAt(1, 60), 12);
  assert.equal(nameAt(2, 7), 13);
  assert.equal(nameAt(2, 60), null);
  assert.equal(nameAt(1, 45), null);
  assert.equal(nameAt(0, 220), 20);
  assert.equal(nameAt(0, 150), null);
});

test('statistics per name over a range; a recursive sample is not counted twice; mean and max are per sample', () => {
  const store = new viewer.TimelineStore();
  store.add(decodeTree({ thread: 'Main', root: { hash: 1, start: 0, length: 100, children: [
    { hash: 2, start: 0, length: 60, calls: 3, children: [{ hash: 2, start: 10, length: 20 }] },
    { hash: 3, start: 70, length: 10 },
  ] } }));
  store.add(decodeTree({ thread: 'Main', root: { hash: 1, start: 1000, length: 50 } }));
  const rows = (start, end) => Object.fromEntries(store.aggregate(start, end).map((r) => [r.hash, r]));
  const all = rows(0, 2000);
  assert.deepEqual([all[1].calls, all[1].total, all[1].max, all[1].mean], [2, 150, 100, 75]);
  assert.deepEqual([all[2].calls, all[2].total, all[2].self, all[2].max], [4, 60, 60, 60]);
  // The merged sample of three calls and the recursive call inside it are one sample: mean and max agree on it.
  assert.deepEqual([all[2].samples, all[2].mean, all[1].samples], [1, 60, 2]);
  assert.equal(all[3].total, 10);
  assert.equal(rows(500, 2000)[1].total, 50);
  assert.equal(rows(500, 2000)[2], undefined);
  store.threadsByName.get('Main').visible = false;
  assert.deepEqual(store.aggregate(0, 2000), []);
});

test('a complete tree replaces the partial copies sent while it was open', () => {
  const store = new viewer.TimelineStore();
  store.add(frameTree('Main', 0));
  store.add(decodeTree({ thread: 'Main', partial: true, root: { hash: 5, start: 1010, length: 20 } }));
  store.add(decodeTree({ thread: 'Main', partial: true, root: { hash: 6, start: 1040, length: 20 } }));
  assert.equal(store.treeCount, 3);
  store.add(decodeTree({ thread: 'Main', root: { hash: 4, start: 1000, length: 100, children: [
    { hash: 5, start: 1010, length: 20 }, { hash: 6, start: 1040, length: 20 }] } }));
  const trees = store.threadsByName.get('Main').trees;
  assert.deepEqual(trees.map((t) => [t.start, t.partial]), [[0, false], [1000, false]]);
  assert.equal(store.sampleCount, 5);
});

function snapshot(frame, values, extra = {}) {
  return viewer.protocol.decodeMessages(build.propertySnapshot({ frame, root: { children: [
    { nameHash: 1, type: build.PropertyType.S32, value: values[0], ...extra },
    { nameHash: 2, type: build.PropertyType.GROUP, children: [{ nameHash: 3, type: build.PropertyType.F64, value: values[1] }] },
  ] } })).messages[0];
}

test('properties: changes since the last snapshot are flagged, history is kept per property and bounded', () => {
  const store = new viewer.PropertyStore();
  const apply = (message, at) => store.apply(message.frame, message.properties, at);
  apply(snapshot(10, [5, 1.5]), 1000);
  assert.deepEqual(store.properties.map((p) => p.changed), [false, false, false, false]);
  const shape = store.structureVersion;
  apply(snapshot(11, [6, 1.5]), 2000);
  assert.deepEqual(store.properties.map((p) => p.changed), [false, true, false, false]);
  assert.equal(store.properties[1].changedAt, 2000);
  assert.equal(store.structureVersion, shape);
  for (let frame = 12; frame < 300; frame++) apply(snapshot(frame, [frame, 1.5]), frame * 1000);
  const history = store.history(store.properties[1].key);
  assert.equal(history.length, viewer.PropertyStore.HISTORY_LENGTH);
  assert.equal(history[history.length - 1], 299);
  assert.equal(history[0], 299 - viewer.PropertyStore.HISTORY_LENGTH + 1);
  assert.deepEqual(store.history(store.properties[2].key), []);  // a group has no history
});

test('properties: a change reported by the frame reset is flagged even when the first snapshot shows it', () => {
  const store = new viewer.PropertyStore();
  const message = snapshot(8, [3, 0], { previousValue: 2, previousValueFrame: 7 });
  store.apply(message.frame, message.properties);
  assert.equal(store.properties[1].changed, true);
});

test('properties: siblings sharing a path hash stay apart; a new shape is noticed', () => {
  const store = new viewer.PropertyStore();
  const twins = viewer.protocol.decodeMessages(build.propertySnapshot({ frame: 1, root: { children: [
    { nameHash: 1, type: 2, value: 1 }, { nameHash: 1, type: 2, value: 2 }] } })).messages[0];
  store.apply(twins.frame, twins.properties);
  const keys = store.properties.map((p) => p.key);
  assert.equal(new Set(keys).size, 3);
  const before = store.structureVersion;
  const message = snapshot(2, [1, 1]);
  store.apply(message.frame, message.properties);
  assert.ok(store.structureVersion > before);
});

test('a session counts every id, skips unknown ones, counts malformed ones and keeps going', () => {
  const session = new viewer.Session({ nameCache: { now: () => 0 } });
  session.applyBytes(build.concat(build.ping(), build.message('WHAT', new Uint8Array(4)), build.logLine('one'),
    build.sampleTree({ thread: 'Main', root: { hash: 1, start: 0, length: 5 }, count: 9 }), build.sampleName(1, 'Main loop'),
    build.sampleTree({ thread: 'Main', root: { hash: 1, start: 10, length: 5, children: [{ hash: 2, start: 11, length: 1 }] } })), 500);
  session.applyBytes(build.concat(build.logLine('two'), build.ping().slice(0, 6)), 600);
  assert.equal(session.counts.messages, 7);
  assert.deepEqual({ ...session.counts.byId }, { PING: 1, WHAT: 1, LOGM: 2, SMPL: 2, SSMP: 1 });
  assert.equal(session.counts.unknown, 1);
  assert.equal(session.counts.malformed, 2);
  assert.match(session.problems[0].text, /too few for a message header/);
  assert.match(session.problems[1].text, /^"SMPL": the tree declares 9 samples/);
  assert.equal(session.lastPingAt, 500);
  assert.deepEqual(session.logs.find('').map((l) => l.text), ['one', 'two']);
  assert.equal(session.timeline.treeCount, 1);
  assert.equal(session.names.label(1), 'Main loop');
  assert.equal(session.names.pendingCount, 1);  // hash 2 waits for its name
});

test('a paused session keeps receiving sample trees, logs and properties', () => {
  const session = new viewer.Session();
  session.setPaused(true);
  session.applyBytes(build.concat(build.sampleTree({ thread: 'Main', root: { hash: 1, start: 0, length: 5 } }),
    build.logLine('still here'), build.propertySnapshot({ frame: 1, root: { children: [{ nameHash: 4, type: 3, value: 1 }] } })));
  assert.equal(session.timeline.treeCount, 1);
  assert.equal(session.logs.count, 1);
  assert.equal(session.properties.properties.length, 2);
  assert.ok(session.names.pendingCount === 2);
});

test('the log keeps its newest lines and finds text regardless of case', () => {
  const logs = new viewer.LogStore({ maxLines: 3 });
  for (const text of ['Alpha', 'beta', 'ALPHABET', 'gamma', 'alphorn']) logs.add(text);
  assert.equal(logs.count, 3);
  assert.equal(logs.dropped, 2);
  assert.deepEqual(logs.find('ALPH').map((l) => l.text), ['ALPHABET', 'alphorn']);
  assert.deepEqual(logs.find('', 2).map((l) => l.text), ['gamma', 'alphorn']);
  const [, second] = logs.find('');
  assert.deepEqual(logs.find('', Infinity, second.sequence).map((l) => l.text), ['alphorn'], 'only the newer lines');
});

test('property values are formatted by type', () => {
  const { propertyValue, duration } = viewer.format;
  const T = build.PropertyType;
  for (const [type, value, text] of [
    [T.BOOL, 1, 'true'], [T.BOOL, 0, 'false'], [T.S32, -3, '-3'], [T.U32, 4294967295, '4294967295'],
    [T.S64, -1, '-1'], [T.U64, 2 ** 64, '18446744073709551616'], [T.F32, Math.fround(0.1), '0.1'],
    [T.F64, 0.1, '0.1'], [T.F64, NaN, 'NaN'], [T.GROUP, null, ''], [9, null, '(type 9)'],
  ]) assert.equal(propertyValue(type, value), text, `type ${type} value ${value}`);
  // Three significant digits and the largest unit that keeps the number at 1 or more.
  for (const [us, text] of [
    [0, '0 µs'], [0.5, '500 ns'], [0.0123, '12.3 ns'], [1, '1.00 µs'], [12, '12.0 µs'], [999.4, '999 µs'],
    [999.96, '1.00 ms'], [1500, '1.50 ms'], [16667, '16.7 ms'], [123456, '123 ms'], [2.5e6, '2.50 s'],
    [-2500, '-2.50 ms'], [4567e6, '4567 s'],
  ]) assert.equal(duration(us), text, `${us} µs`);
});
