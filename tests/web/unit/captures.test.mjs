// Live captures and log placement: each connection that brings data is a capture of its own (a restarted program
// is never drawn on the axis of the run before it), earlier captures stay available up to a limit and share the
// names; a log line takes the latest end among the trees received before it, live and in a recording.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { viewer } from '../../support/viewer.mjs';
import * as build from '../../support/messages.mjs';

const tree = (thread, start, length) => build.sampleTree({ thread, root: { hash: 1, start, length } });

test('a new connection starts a new capture; the earlier one keeps its data, and names are shared', () => {
  let clock = 1000;
  const captures = new viewer.LiveCaptures({ windowUs: Infinity, maxSamples: Infinity, maxCaptures: 2, now: () => clock });
  const first = captures.connectionOpened();
  captures.applyBytes(build.concat(build.sampleName(1, 'Frame'), tree('Main', 5e6, 100)));
  clock = 2000;
  captures.connectionClosed();
  assert.equal(first.closedAt, 2000);
  // The restarted program's clock starts again near zero.
  clock = 3000;
  const second = captures.connectionOpened();
  assert.notEqual(second, first);
  captures.applyBytes(tree('Main', 10, 100));
  assert.deepEqual(first.timeline.threadsByName.get('Main').trees.map((t) => t.start), [5e6]);
  assert.deepEqual(second.timeline.threadsByName.get('Main').trees.map((t) => t.start), [10]);
  assert.equal(second.names.label(1), 'Frame');
  assert.deepEqual(captures.captures.map((c) => c.title), ['capture 1', 'capture 2']);

  // A connection that brought nothing does not make a capture of its own.
  captures.connectionClosed();
  captures.connectionOpened();
  captures.connectionClosed();
  assert.equal(captures.connectionOpened(), captures.current);
  assert.equal(captures.current.counts.messages, 0);
  assert.deepEqual(captures.captures.map((c) => c.title), ['capture 2', 'capture 3'], 'the oldest beyond the limit goes');
  assert.equal(captures.droppedCaptures, 1);
  const empty = captures.current;
  captures.connectionClosed();
  assert.equal(captures.connectionOpened(), empty);
});

test('earlier captures share one sample bound beside the current one, keeping their newest trees', () => {
  const captures = new viewer.LiveCaptures({ windowUs: Infinity, maxSamples: 10, maxCaptures: 3 });
  for (let run = 0; run < 3; run++) {
    captures.connectionOpened();
    for (let i = 0; i < 10; i++) captures.applyBytes(tree('Main', i * 100, 50));
    captures.connectionClosed();
  }
  assert.deepEqual(captures.captures.map((c) => c.timeline.sampleCount), [5, 5, 10]);
  assert.deepEqual(captures.captures[0].timeline.threadsByName.get('Main').trees.map((t) => t.start), [500, 600, 700, 800, 900]);
});

test('a log line is placed at the latest end among the trees received before it', () => {
  const session = new viewer.Session();
  session.applyBytes(build.concat(build.logLine('before any tree'), tree('Main', 100, 50), tree('Physics', 120, 200),
    build.logLine('after both'), tree('Main', 160, 10), build.logLine('a short tree does not move it back'),
    tree('Main', 400, 10), build.logLine('last')));
  assert.deepEqual(session.logs.find('').map((line) => [line.text, line.time]), [
    ['before any tree', null], ['after both', 320], ['a short tree does not move it back', 320], ['last', 410]]);
  assert.equal(session.logs.lines[session.logs.firstAtOrAfter(321)].text, 'last');
  assert.equal(session.logs.firstAtOrAfter(0), 1, 'a line without a place comes before every placed one');
});

test('a recording places its log lines the same way', () => {
  const bytes = build.recording([build.sampleName(1, 'Frame'), tree('Main', 1000, 500), build.logLine('one'),
    tree('Main', 2000, 500), build.logLine('two')]);
  const session = new viewer.Session({ kind: 'recording', windowUs: Infinity });
  for (const message of viewer.recording.readRecording(bytes).messages) session.apply(message);
  assert.deepEqual(session.logs.find('').map((line) => line.time), [1500, 2500]);
});
