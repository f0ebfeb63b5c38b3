// The decoder on hand-built messages: every id the application sends, unknown ids skipped by their size, bodies
// that contradict themselves, broken framing, and arbitrary damage, which must never throw.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { viewer } from '../../support/viewer.mjs';
import * as build from '../../support/messages.mjs';

const { decodeMessages, decodeMessageAt, consoleMessage, nameRequest, SampleTimes: T, SampleFields: F, NO_PARENT,
  sampleColour, sampleRecursion, sampleParent } =
  viewer.protocol;

const treeABDC = {
  hash: 0xA, start: 1000, length: 500, calls: 1, children: [
    { hash: 0xB, start: 1010, length: 300, calls: 2, recursion: 1, children: [{ hash: 0xD, start: 1020, length: 100 }] },
    { hash: 0xC, start: 1400, length: 50, calls: 7 },
  ],
};

function only(bytes) {
  const { messages, error } = decodeMessages(bytes);
  assert.equal(error, null);
  assert.equal(messages.length, 1);
  return messages[0];
}

function sampleColumn(tree, field) {
  return Array.from({ length: tree.count }, (_, i) => tree.fields[i * F.STRIDE + field]);
}

test('PING is exactly "PING" and its size 8', () => {
  assert.deepEqual([...build.ping()], [0x50, 0x49, 0x4E, 0x47, 8, 0, 0, 0]);
  assert.deepEqual(only(build.ping()), { id: 'PING', size: 8 });
});

test('SSMP and LOGM carry their text without the alignment bytes', () => {
  assert.deepEqual(only(build.sampleName(0xDEADBEEF, 'Update')), { id: 'SSMP', size: 24, hash: 0xDEADBEEF, name: 'Update' });
  const log = build.logLine('abc');
  assert.equal(log.length, 16);
  assert.deepEqual(only(log), { id: 'LOGM', size: 16, text: 'abc' });
  assert.equal(only(build.logLine('')).text, '');
  assert.equal(only(build.logLine('héllo · ✓')).text, 'héllo · ✓');
});

test('SMPL: whole microseconds are stored in 32 bits from the tree start, anything else as the doubles sent', () => {
  const big = 2 ** 32;
  for (const [what, root, compact] of [
    ['whole', { hash: 1, start: 5e12, length: 900, self: 100, children: [{ hash: 2, start: 5e12 + 100, length: 800, self: 800 }] }, true],
    ['a fraction', { hash: 1, start: 1000, length: 900, children: [{ hash: 2, start: 1100.5, length: 800 }] }, false],
    ['a fractional self time', { hash: 1, start: 1000, length: 900, self: 0.25 }, false],
    ['longer than 32 bits', { hash: 1, start: 0, length: big, children: [{ hash: 2, start: 10, length: 20 }] }, false],
    ['32 bits exactly', { hash: 1, start: 7, length: big - 1, children: [{ hash: 2, start: big + 6, length: 0 }] }, true],
    ['a child before its parent', { hash: 1, start: 1000, length: 900, children: [{ hash: 2, start: 999, length: 10 }] }, false],
  ]) {
    const tree = only(build.sampleTree({ thread: 'Main', root })).tree;
    assert.equal(tree.times instanceof Uint32Array, compact, what);
    const samples = [root, ...(root.children ?? [])];
    assert.deepEqual(samples.map((_, i) => viewer.protocol.sampleStart(tree, i)), samples.map((s) => s.start), what);
    assert.deepEqual(samples.map((_, i) => tree.times[i * T.STRIDE + T.LENGTH]), samples.map((s) => s.length), what);
    assert.deepEqual([tree.start, tree.end], [root.start, root.start + root.length], what);
    if (root.self !== undefined) assert.equal(tree.times[T.SELF], root.self, what);
  }
});

test('SMPL: a tree bigger than the decoder keeps scratch room for decodes whole, and so do the ones after it', () => {
  const wide = Array.from({ length: 70000 }, (_, i) => ({ hash: 2, start: 10 + i, length: 1 }));
  for (const [root, count, lastStart, lastLength] of [
    [{ hash: 1, start: 10, length: 5 }, 1, 10, 5],
    [{ hash: 1, start: 10, length: 70000, children: wide }, 70001, 70009, 1],
    [{ hash: 1, start: 10, length: 5, children: [{ hash: 2, start: 11, length: 0.5 }] }, 2, 11, 0.5],
  ]) {
    const tree = only(build.sampleTree({ thread: 'Main', root })).tree;
    assert.equal(tree.count, count);
    assert.equal(viewer.protocol.sampleStart(tree, count - 1), lastStart);
    assert.equal(tree.times[(count - 1) * T.STRIDE + T.LENGTH], lastLength);
  }
});

test('SMPL: every recursion depth is kept exactly, and none changes the colour or whether a sample merged calls', () => {
  const depths = [0, 1, 254, 255, 256, 1e6, 0xFFFFFFFF];
  const tree = only(build.sampleTree({ thread: 'Main', root: { hash: 1, start: 0, length: 100, children:
    depths.map((recursion, k) => ({ hash: 2, start: k, length: 1, calls: 2, recursion, colour: [0x12, 0x34, 0x56] })) } })).tree;
  assert.deepEqual(depths.map((_, k) => sampleRecursion(tree, k + 1)), depths);
  assert.deepEqual(depths.map((_, k) => sampleColour(tree.fields, k + 1)), depths.map(() => 0x123456));
  assert.deepEqual(depths.map((_, k) => viewer.protocol.isMergedAt(tree.fields, k + 1)), depths.map((d) => d === 0));
  assert.deepEqual(depths.map((_, k) => sampleParent(tree, k + 1)), depths.map(() => 0));
});

test('SMPL: records in pre-order with their levels, subtree ends, parents, colours and times', () => {
  const message = only(build.sampleTree({ thread: 'Main', root: treeABDC }));
  assert.equal(message.threadName, 'Main');
  assert.equal(message.partial, false);
  const tree = message.tree;
  assert.equal(tree.count, 4);
  assert.equal(tree.maxLevel, 2);
  assert.deepEqual(sampleColumn(tree, F.NAME), [0xA, 0xB, 0xD, 0xC]);
  assert.deepEqual(sampleColumn(tree, F.LEVEL), [0, 1, 2, 1]);
  assert.deepEqual(sampleColumn(tree, F.END), [4, 3, 3, 4]);
  assert.deepEqual([0, 1, 2, 3].map((i) => sampleParent(tree, i)), [NO_PARENT, 0, 1, 0]);
  assert.deepEqual(sampleColumn(tree, F.CALLS), [1, 2, 1, 7]);
  assert.deepEqual([0, 1, 2, 3].map((i) => sampleRecursion(tree, i)), [0, 1, 0, 0]);
  assert.equal(sampleColour(tree.fields, 0), 0xFF9999);  // the pale red of a hash near 0
  assert.equal(tree.start, 1000);
  assert.equal(tree.end, 1500);
  assert.equal(tree.times[1 * T.STRIDE + T.SELF], 200);
});

test('SMPL: a thread name of 5 characters is followed by 3 alignment bytes; a partial copy is flagged', () => {
  const bytes = build.sampleTree({ thread: 'Audio', partial: true, root: { hash: 1, start: 0, length: 10 } });
  assert.equal(bytes.length, 8 + 4 + 5 + 4 + 4 + 3 + 56);
  const message = only(bytes);
  assert.equal(message.threadName, 'Audio');
  assert.equal(message.partial, true);
  assert.equal(only(build.sampleTree({ thread: '', root: { hash: 1, start: 0, length: 10 } })).threadName, '');
});

test('SMPL: a chain nested thousands deep decodes without recursion', () => {
  let root = { hash: 1, start: 0, length: 1 };
  for (let i = 0; i < 5000; i++) root = { hash: 1, start: 0, length: 1, children: [root] };
  const tree = only(build.sampleTree({ thread: 'Deep', root })).tree;
  assert.equal(tree.count, 5001);
  assert.equal(tree.maxLevel, 5000);
});

test('PSNP: values by type, the tree rebuilt from child counts, unknown types without values', () => {
  const bytes = build.propertySnapshot({
    frame: 42, root: {
      children: [
        { nameHash: 1, type: build.PropertyType.S32, value: -3, previousValue: 4, previousValueFrame: 41 },
        { nameHash: 2, type: build.PropertyType.GROUP, children: [
          { nameHash: 3, type: build.PropertyType.S64, value: -1 },
          { nameHash: 4, type: build.PropertyType.U64, value: 2 ** 64 },
          { nameHash: 5, type: 9 },
          { nameHash: 6, type: build.PropertyType.F32, value: Math.fround(0.1) },
        ] },
        { nameHash: 7, type: build.PropertyType.BOOL, value: 1 },
      ],
    },
  });
  assert.equal(bytes.length, 8 + 8 + 40 * 7 + 24);
  const { frame, properties } = only(bytes);
  assert.equal(frame, 42);
  const pick = (p) => [p.nameHash, p.type, p.value, p.level, p.parent];
  assert.deepEqual(properties.map(pick), [
    [0, 0, null, 0, -1],
    [1, 2, -3, 1, 0],
    [2, 0, null, 1, 0],
    [3, 5, -1, 2, 2],
    [4, 6, 2 ** 64, 2, 2],
    [5, 9, null, 2, 2],
    [6, 4, Math.fround(0.1), 2, 2],
    [7, 1, 1, 1, 0],
  ]);
  assert.equal(properties[1].previousValue, 4);
  assert.equal(properties[1].previousValueFrame, 41);
  assert.equal(properties[1].pathHash, build.pathHash(0, 1));
  assert.equal(only(build.propertySnapshot({ frame: 0, root: {} })).properties.length, 1);
});

test('an unknown id is skipped by its size and the next message still decodes', () => {
  const unknown = build.message('ZZZZ', new Uint8Array(13));
  const { messages, error } = decodeMessages(build.concat(unknown, build.logLine('after')));
  assert.equal(error, null);
  assert.deepEqual(messages[0], { id: 'ZZZZ', size: 24, unknown: true });
  assert.equal(messages[1].text, 'after');
});

function withU32(bytes, offset, value) {
  const copy = bytes.slice();
  new DataView(copy.buffer).setUint32(offset, value, true);
  return copy;
}

function withF64(bytes, offset, value) {
  const copy = bytes.slice();
  new DataView(copy.buffer).setFloat64(offset, value, true);
  return copy;
}

const tree = build.sampleTree({ thread: 'Main', root: treeABDC });  // header 24 bytes, then 4 records of 56
const snapshot = build.propertySnapshot({
  frame: 1, root: { children: [{ nameHash: 1, type: 2, value: 1 }, { nameHash: 2, type: 3, value: 2 }] },
});

const malformed = [
  ['SSMP name longer than the message', withU32(build.sampleName(1, 'abcd'), 12, 100), /name text/],
  ['LOGM text longer than the message', withU32(build.logLine('abc'), 8, 9), /log text/],
  ['SMPL declares more samples than its records', withU32(tree, 16, 5), /declares 5 samples but has room for 4/],
  ['SMPL declares fewer samples than its child counts hold', withU32(tree, 16, 3), /child counts hold more/],
  ['SMPL declares no samples', withU32(tree, 16, 0), /no samples/],
  ['SMPL thread name longer than the message', withU32(tree, 8, 1000), /thread name/],
  ['SMPL child count past the records', withU32(tree, 24 + 52, 9), /child counts hold more/],
  ['SMPL sample that declares extra records at the end', build.concat(tree.slice(0, 4), withU32(tree, 4, tree.length + 56).slice(4, 8),
    tree.slice(8), new Uint8Array(56)), /56 bytes follow the body/],
  ['SMPL length that is not a number', withF64(tree, 24 + 20, NaN), /sample length is NaN/],
  ['SMPL negative start', withF64(tree, 24 + 12, -5), /sample start is -5/],
  ['PSNP child counts promise more', withU32(snapshot, 16 + 36, 3), /promise more/],
  ['PSNP a record outside the root', withU32(snapshot, 16 + 36, 1), /outside the root/],
  ['PSNP count past its records', withU32(snapshot, 8, 50), /declares 50 properties/],
  ['a known id whose size is not a multiple of 4', build.concat(withU32(build.logLine('abcd'), 4, 17), new Uint8Array(1)), /multiple of 4/],
  ['PING with a body', build.message('PING', new Uint8Array(4)), /4 bytes follow the body/],
];

for (const [name, bytes, reason] of malformed) {
  test(`malformed: ${name} is reported and the stream goes on`, () => {
    const { messages, error } = decodeMessages(build.concat(bytes, build.ping()));
    assert.equal(error, null);
    assert.equal(messages.length, 2, JSON.stringify(messages));
    assert.match(messages[0].error ?? '(no error)', reason);
    assert.equal(messages[1].id, 'PING');
  });
}

const brokenFraming = [
  ['a header cut short', build.concat(build.ping(), build.ping().slice(0, 5)), /5 bytes left at offset 8/],
  ['a size below the header', build.concat(build.ping(), withU32(build.ping(), 4, 4)), /declares size 4/],
  ['a size past the end', build.concat(build.ping(), withU32(build.ping(), 4, 64)), /declares 64 bytes but only 8 remain/],
];

for (const [name, bytes, reason] of brokenFraming) {
  test(`broken framing: ${name} ends the stream, keeping what came before`, () => {
    const { messages, error } = decodeMessages(bytes);
    assert.deepEqual(messages.map((m) => m.id), ['PING']);
    assert.match(error, reason);
  });
}

// A small deterministic generator, so that a failure can be replayed.
function random(seed) {
  return () => {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    return seed / 2 ** 32;
  };
}

const stream = build.concat(build.ping(), build.sampleName(7, 'Render'), tree, build.logLine('a line'), snapshot);

test('every truncation of a valid stream decodes the complete messages and reports the cut', () => {
  const whole = decodeMessages(stream).messages;
  for (let length = 0; length < stream.length; length++) {
    const { messages, error } = decodeMessages(stream.subarray(0, length));
    assert.ok(error !== null || messages.length < whole.length || length === stream.length, `length ${length}`);
    for (let i = 0; i < messages.length; i++) assert.equal(messages[i].id, whole[i].id);
  }
});

test('damaged bytes never make the decoder throw', () => {
  const next = random(12345);
  for (let round = 0; round < 3000; round++) {
    const damaged = stream.slice();
    const flips = 1 + Math.floor(next() * 6);
    for (let i = 0; i < flips; i++) damaged[Math.floor(next() * damaged.length)] = Math.floor(next() * 256);
    const { messages } = decodeMessages(damaged);
    for (const message of messages) assert.equal(typeof message.id, 'string');
  }
});

test('decodeMessageAt reads a message in the middle of a buffer', () => {
  const bytes = build.concat(build.ping(), build.logLine('x'));
  const result = decodeMessageAt(bytes.subarray(8), 0);
  assert.equal(result.message.text, 'x');
  assert.equal(result.next, 16);
});

test('console messages: the code, then the argument; at most 1022 bytes in UTF-8', () => {
  assert.equal(nameRequest(0xFFFFFFFF), 'GSMP4294967295');
  assert.equal(nameRequest(12), 'GSMP12');
  assert.deepEqual(consoleMessage('CONI', 'x'.repeat(1018)), { text: `CONI${'x'.repeat(1018)}` });
  assert.match(consoleMessage('CONI', 'x'.repeat(1019)).error, /1023 bytes/);
  assert.match(consoleMessage('CONI', 'é'.repeat(510)).error, /1024 bytes/);  // 2 bytes each
  assert.equal(consoleMessage('CONI', 'é'.repeat(509)).text.length, 513);
});
