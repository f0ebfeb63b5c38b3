// The Chrome trace-event JSON that `vantrel-capture export --format chrome` writes, checked field by field: on a
// recording built by hand, where every expected event is known, and on a recording of the real demo, where every
// event must have the fields and types the format asks for and the complete events of each thread must nest, by
// construction: no two start together, none is empty, none carries args (which readers take as part of a function's
// identity), and each moved less than a microsecond from where the layout put it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as build from '../support/messages.mjs';
import { demoRecording, exportChrome, temporaryFolder } from './support.mjs';

const folder = temporaryFolder('trace-events');
after(() => fs.rmSync(folder, { recursive: true, force: true }));

const PHASES = new Set(['X', 'M', 'C', 'i']);
const METADATA = new Set(['process_name', 'thread_name', 'thread_sort_index']);

/* Every event carries the fields its phase needs, with the types the trace-event format gives them. */
function checkFields(trace) {
  assert.ok(Array.isArray(trace.traceEvents), 'traceEvents is an array');
  assert.equal(trace.displayTimeUnit, 'ms');
  for (const event of trace.traceEvents) {
    const where = JSON.stringify(event);
    assert.equal(typeof event.name, 'string', where);
    assert.ok(PHASES.has(event.ph), where);
    assert.ok(Number.isInteger(event.pid), where);
    assert.ok(Number.isInteger(event.tid), where);
    if (event.ph !== 'M') assert.ok(Number.isFinite(event.ts) && event.ts >= 0, where);
    switch (event.ph) {
      case 'X':
        assert.ok(Number.isFinite(event.dur) && event.dur > 0, where);
        assert.equal(event.args, undefined, where);
        if ('calls' in event) assert.ok(Number.isInteger(event.calls) && event.calls > 1, where);
        assert.ok(event.tid > 0, where);
        break;
      case 'M':
        assert.ok(METADATA.has(event.name), where);
        if (event.name === 'thread_sort_index') assert.ok(Number.isInteger(event.args.sort_index), where);
        else assert.equal(typeof event.args.name, 'string', where);
        break;
      case 'C':
        assert.ok(Object.keys(event.args).length > 0, where);
        for (const value of Object.values(event.args)) assert.ok(Number.isFinite(value), where);
        break;
      case 'i':
        assert.ok(['g', 'p', 't'].includes(event.s), where);
        break;
    }
  }
}

/* Complete events of one tid: each lies inside the one it starts in, or after it ends. */
function checkNesting(trace) {
  const byThread = new Map();
  for (const event of trace.traceEvents.filter((e) => e.ph === 'X')) {
    if (!byThread.has(event.tid)) byThread.set(event.tid, []);
    byThread.get(event.tid).push(event);
  }
  const named = new Set(trace.traceEvents.filter((e) => e.name === 'thread_name').map((e) => e.tid));
  for (const [tid, events] of byThread) {
    assert.ok(named.has(tid), `tid ${tid} has a thread_name`);
    events.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
    for (let i = 1; i < events.length; i++) {
      assert.ok(events[i].ts > events[i - 1].ts, `on tid ${tid}, two events start at ${events[i].ts}`);
    }
    const open = [];
    for (const event of events) {
      while (open.length && open.at(-1).ts + open.at(-1).dur <= event.ts) open.pop();
      const parent = open.at(-1);
      if (parent) {
        assert.ok(event.ts + event.dur < parent.ts + parent.dur,
          `on tid ${tid}, ${JSON.stringify(event)} overlaps the end of ${JSON.stringify(parent)}`);
      }
      open.push(event);
    }
  }
}

test('a recording built by hand exports to exactly the expected events', async () => {
  const hash = { Frame: 11, Draw: 12, Job: 13, Chunk: 14, Stats: 21, Draws: 22, Ratio: 23 };
  const snapshot = (frame, draws) => build.propertySnapshot({
    frame,
    root: { children: [{ nameHash: hash.Stats, type: build.PropertyType.GROUP, children: [
      { nameHash: hash.Draws, type: build.PropertyType.U32, value: draws },
      { nameHash: hash.Ratio, type: build.PropertyType.F64, value: 0.5 },
      { nameHash: 99, type: 9 },  // a type without values: no counter
    ] }] },
  });
  const job = (chunks, partial) => build.sampleTree({
    thread: 'Worker', partial,
    root: { hash: hash.Job, start: 500, length: 100 * chunks,
      children: Array.from({ length: chunks }, (_, i) => ({ hash: hash.Chunk, start: 500 + 100 * i, length: 100 })) },
  });
  const recording = build.recording([
    build.logLine('before any tree'),
    // Frame holds Draw merged from 4 calls, and a sample whose name never arrived.
    build.sampleTree({ thread: 'Main', root: { hash: hash.Frame, start: 1000, length: 400, children: [
      { hash: hash.Draw, start: 1010, length: 200, calls: 4 }, { hash: 0xABCDEF01, start: 1300, length: 50 }] } }),
    snapshot(1, 8),
    job(1, true), job(2, true),  // copies sent while Job was open, replaced by the whole tree
    build.logLine('after the frame'),
    snapshot(2, 8),              // no change: no counter event for Draws
    job(3, false),
    snapshot(3, 9),
    // Names arrive after their first use, as for a recorder that joined late.
    ...Object.entries(hash).map(([name, value]) => build.sampleName(value, name)),
  ]);
  const input = path.join(folder, 'by-hand.rbin');
  fs.writeFileSync(input, recording);
  const trace = await exportChrome(input, path.join(folder, 'by-hand.json'));
  checkFields(trace);
  checkNesting(trace);

  const events = trace.traceEvents;
  const threads = events.filter((e) => e.name === 'thread_name').map((e) => [e.tid, e.args.name]);
  assert.deepEqual(threads, [[1000001, 'Main'], [2000002, 'Worker']]);
  const samples = events.filter((e) => e.ph === 'X')
    .map(({ name, ts, dur, tid, calls, first_call_ts: first }) => ({ name, ts, dur, tid, calls: calls ?? 1, first }));
  // Frame's children are laid end to end from its start, Draw as the total of its 4 calls; where a close and an
  // open tie, the open moves a nanosecond on.
  assert.deepEqual(samples, [
    { name: 'Frame', ts: 1000, dur: 400, tid: 1000001, calls: 1, first: undefined },
    { name: 'Draw', ts: 1000.001, dur: 199.999, tid: 1000001, calls: 4, first: 1010 },
    { name: '#abcdef01', ts: 1200.001, dur: 49.999, tid: 1000001, calls: 1, first: 1300 },
    { name: 'Job', ts: 500, dur: 300.001, tid: 2000002, calls: 1, first: undefined },
    { name: 'Chunk', ts: 500.001, dur: 99.999, tid: 2000002, calls: 1, first: undefined },
    { name: 'Chunk', ts: 600.001, dur: 99.999, tid: 2000002, calls: 1, first: undefined },
    { name: 'Chunk', ts: 700.001, dur: 99.999, tid: 2000002, calls: 1, first: undefined },
  ]);
  // Log lines and counters sit where the stream was: the end of the latest tree before them.
  const instants = events.filter((e) => e.ph === 'i').map(({ name, ts, s }) => ({ name, ts, s }));
  assert.deepEqual(instants, [
    { name: 'before any tree', ts: 1000, s: 'g' },
    { name: 'after the frame', ts: 1400, s: 'g' },
  ]);
  const counters = events.filter((e) => e.ph === 'C').map(({ name, ts, args }) => ({ name, ts, value: args.value }));
  assert.deepEqual(counters, [
    { name: 'Stats/Draws', ts: 1400, value: 8 },
    { name: 'Stats/Ratio', ts: 1400, value: 0.5 },
    { name: 'Stats/Draws', ts: 1400, value: 9 },
  ]);
});

test('merged samples are laid end to end as totals, with their first call beside them', async () => {
  // A merged sample starts at its first call and lasts the sum of its calls: here Integrate (4 x 150) would
  // overlap Collide, whose first call came after Integrate's first, and Collide would outlast its parent.
  const input = path.join(folder, 'merged.rbin');
  fs.writeFileSync(input, build.recording([build.sampleTree({ thread: 'Physics', root: {
    hash: 1, start: 0, length: 1600, self: 0,
    children: [{ hash: 2, start: 0, length: 600, calls: 4 }, { hash: 3, start: 150, length: 1000, calls: 4 }] } })]));
  const trace = await exportChrome(input, path.join(folder, 'merged.json'));
  checkNesting(trace);
  const [, integrate, collide] = trace.traceEvents.filter((e) => e.ph === 'X');
  assert.deepEqual([integrate.ts, integrate.dur, collide.ts, collide.dur], [0.001, 599.999, 600.001, 999.999]);
  assert.deepEqual([collide.calls, collide.first_call_ts], [4, 150]);
});

test('ties and zero-length samples nest under their parents for a reader that orders by time alone', async () => {
  // Sub-microsecond samples: a top-level sample of 0 µs holding three of 0 µs, the middle one with a child of its
  // own, all at 100 µs; then one of 2 µs whose child fills it, and whose next child is empty at its end.
  const zero = (hash, children = []) => ({ hash, start: 100, length: 0, children });
  const input = path.join(folder, 'ties.rbin');
  fs.writeFileSync(input, build.recording([
    build.sampleTree({ thread: 'Main', root: zero(1, [zero(2), zero(3, [zero(4)]), zero(5)]) }),
    build.sampleTree({ thread: 'Main', root: { hash: 6, start: 100, length: 2, children: [
      { hash: 7, start: 100, length: 2 }, { hash: 8, start: 102, length: 0 }] } }),
  ]));
  const trace = await exportChrome(input, path.join(folder, 'ties.json'));
  checkFields(trace);
  checkNesting(trace);
  const samples = trace.traceEvents.filter((e) => e.ph === 'X');
  assert.deepEqual(samples.map((e) => e.name), ['#00000001', '#00000002', '#00000003', '#00000004', '#00000005',
    '#00000006', '#00000007', '#00000008']);
  for (const event of samples) {
    assert.ok(event.ts >= 100 && event.ts + event.dur < 103, `${JSON.stringify(event)} moved by less than a microsecond`);
  }
  // The outermost sample holds the rest, in their order, which a reader sorting by start time finds again.
  const byStart = [...samples].sort((a, b) => a.ts - b.ts);
  assert.deepEqual(byStart.map((e) => e.name), samples.map((e) => e.name));
});

test('the profiler\'s own worker thread is listed last, a main thread first', async () => {
  const tree = (thread, start) => build.sampleTree({ thread, root: { hash: 1, start, length: 10 } });
  const input = path.join(folder, 'order.rbin');
  fs.writeFileSync(input, build.recording([tree('Vantrel', 0), tree('Audio', 5), tree('Main', 10)]));
  const trace = await exportChrome(input, path.join(folder, 'order.json'));
  const named = trace.traceEvents.filter((e) => e.name === 'thread_name').sort((a, b) => a.tid - b.tid);
  assert.deepEqual(named.map((e) => e.args.name), ['Main', 'Audio', 'Vantrel']);
  assert.deepEqual(named.map((e) => String(e.tid)), named.map((e) => String(e.tid)).sort(), 'also as text');
});

test('trees of one thread name that overlap in time (threads sharing a name) go to a lane of their own', async () => {
  const tree = (start) => build.sampleTree({ thread: 'pool', root: { hash: 1, start, length: 100 } });
  const input = path.join(folder, 'shared-name.rbin');
  fs.writeFileSync(input, build.recording([tree(0), tree(50), tree(100), tree(150)]));
  const trace = await exportChrome(input, path.join(folder, 'shared-name.json'));
  checkNesting(trace);
  const lanes = Object.fromEntries(trace.traceEvents.filter((e) => e.name === 'thread_name')
    .map((e) => [e.tid, e.args.name]));
  assert.deepEqual(lanes, { 2000001: 'pool', 2000002: 'pool #2' });
  const samples = trace.traceEvents.filter((e) => e.ph === 'X').map(({ ts, tid }) => [ts, tid]);
  // Kept, but for a tree that starts where the one before it on its lane ends: a nanosecond on.
  assert.deepEqual(samples, [[0, 2000001], [50, 2000002], [100.001, 2000001], [150.001, 2000002]]);

  // Times that run backwards (a damaged file) make at most 16 lanes.
  fs.writeFileSync(input, build.recording(Array.from({ length: 40 }, (_, i) => tree(10000 - 100 * i))));
  const backwards = await exportChrome(input, path.join(folder, 'backwards.json'));
  assert.equal(backwards.traceEvents.filter((e) => e.name === 'thread_name').length, 16);
  assert.equal(backwards.traceEvents.filter((e) => e.ph === 'X').length, 40);
});

test('the demo\'s recording exports to well-formed, nested trace events', async () => {
  const recording = await demoRecording(folder, 2);
  const trace = await exportChrome(recording, path.join(folder, 'demo.json'));
  checkFields(trace);
  checkNesting(trace);
  const events = trace.traceEvents;
  const threads = new Set(events.filter((e) => e.name === 'thread_name').map((e) => e.args.name));
  for (const name of ['Main', 'Physics', 'Tasks', 'Loader']) assert.ok(threads.has(name), `thread ${name}`);
  const samples = new Set(events.filter((e) => e.ph === 'X').map((e) => e.name));
  for (const name of ['Frame', 'Render', 'DrawBatch', 'PhysicsStep', 'Collide', 'Subdivide', 'LoadAsset', 'LongJob']) {
    assert.ok(samples.has(name), `sample ${name}`);
  }
  assert.ok(events.some((e) => e.ph === 'X' && e.name === 'DrawBatch' && e.calls === 8), 'merged DrawBatch');
  const frames = events.filter((e) => e.ph === 'C' && e.name === 'Demo/Counters/Frames').map((e) => e.args.value);
  assert.ok(frames.length > 10, 'the frame counter');
  assert.deepEqual(frames, [...frames].sort((a, b) => a - b));
  const logs = events.filter((e) => e.ph === 'i' && /^loaded asset \d+$/.test(e.name));
  assert.ok(logs.length >= 10, 'log lines');
  assert.deepEqual(logs.map((e) => e.ts), logs.map((e) => e.ts).sort((a, b) => a - b), 'log lines in stream order');
  // Each long job appears once, not once per partial copy.
  const jobs = events.filter((e) => e.ph === 'X' && e.name === 'LongJob').map((e) => e.ts);
  assert.equal(new Set(jobs).size, jobs.length);
});
