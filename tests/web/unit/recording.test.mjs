// The recording reader on hand-built ".rbin" files: the header check, whole and sliced reading, and files cut short
// at every byte of their last message.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { viewer } from '../../support/viewer.mjs';
import * as build from '../../support/messages.mjs';

const { RecordingReader, readRecording } = viewer.recording;

const messages = [
  build.sampleName(11, 'Main loop'),
  build.sampleTree({ thread: 'Main', root: { hash: 11, start: 0, length: 16000 } }),
  build.logLine('started'),
  build.propertySnapshot({ frame: 1, root: { children: [{ nameHash: 12, type: 3, value: 5 }] } }),
];
const file = build.recording(messages);

test('a recording opens with "VTLBLOGF" and holds the messages in order', () => {
  const { messages: read, error } = readRecording(file.buffer);
  assert.equal(error, null);
  assert.deepEqual(read.map((m) => m.id), ['SSMP', 'SMPL', 'LOGM', 'PSNP']);
  assert.equal(read[0].name, 'Main loop');
  assert.equal(read[1].tree.threadName, 'Main');
});

test('a header alone is an empty recording', () => {
  assert.deepEqual(readRecording(build.recording([])), { messages: [], error: null });
});

for (const [name, bytes] of [
  ['an empty file', new Uint8Array(0)],
  ['a short file', new TextEncoder().encode('VTLB')],
  ['another format', new TextEncoder().encode('PK\u0003\u0004 not a recording')],
  ['messages without the header', build.concat(...messages)],
]) {
  test(`${name} is refused with a readable reason`, () => {
    assert.throws(() => new RecordingReader(bytes), /not a vantrel recording: it does not start with "VTLBLOGF"/);
  });
}

test('reading in small slices gives the same messages as reading at once', () => {
  const reader = new RecordingReader(file);
  const read = [];
  let slices = 0;
  while (!reader.done) {
    read.push(...reader.readSlice(1));
    slices++;
  }
  assert.equal(slices, 4);
  assert.equal(reader.progress, 1);
  assert.deepEqual(read.map((m) => m.id), ['SSMP', 'SMPL', 'LOGM', 'PSNP']);
});

test('a file cut anywhere inside its last message keeps the earlier messages and says where it ends', () => {
  const last = messages[messages.length - 1].length;
  for (let cut = 1; cut < last; cut++) {
    const { messages: read, error } = readRecording(file.subarray(0, file.length - cut));
    assert.deepEqual(read.map((m) => m.id), ['SSMP', 'SMPL', 'LOGM'], `cut ${cut}`);
    assert.match(error, /^the recording is cut short: /);
    assert.match(error, new RegExp(`offset ${file.length - last}`));
  }
});

test('a malformed message inside a recording is counted and reading goes on', () => {
  const broken = build.sampleTree({ thread: 'Main', root: { hash: 1, start: 0, length: 5 }, count: 2 });
  const { messages: read, error } = readRecording(build.recording([broken, build.logLine('after')]));
  assert.equal(error, null);
  assert.match(read[0].error, /declares 2 samples/);
  assert.equal(read[1].text, 'after');
});

/* Reads `bytes` handed over in parts of `partBytes`, as the page reads a large file: the messages and the error. */
function readInParts(bytes, partBytes) {
  const reader = new RecordingReader(bytes.subarray(0, Math.min(partBytes, bytes.length)), { totalBytes: bytes.length });
  let read = Math.min(partBytes, bytes.length);
  const out = [];
  while (!reader.done) {
    if (reader.needsMore) {
      reader.append(bytes.subarray(read, Math.min(read + partBytes, bytes.length)));
      read = Math.min(read + partBytes, bytes.length);
    }
    out.push(...reader.readSlice(1));
  }
  return { messages: out, error: reader.error, progress: reader.progress };
}

test('a file read in parts of any size, splitting messages anywhere, gives the same messages', () => {
  for (let part = 8; part <= file.length; part += 3) {
    const { messages: read, error, progress } = readInParts(file, part);
    assert.equal(error, null, `parts of ${part} bytes`);
    assert.equal(progress, 1);
    assert.deepEqual(read.map((m) => m.id), ['SSMP', 'SMPL', 'LOGM', 'PSNP'], `parts of ${part} bytes`);
    assert.equal(read[1].tree.count, 1);
  }
});

test('a file cut short and read in parts says where it ends, in the file\'s own offsets', () => {
  const last = messages[messages.length - 1].length;
  const cut = file.subarray(0, file.length - 5);
  for (const part of [8, 13, 64]) {
    const { messages: read, error } = readInParts(cut, part);
    assert.deepEqual(read.map((m) => m.id), ['SSMP', 'SMPL', 'LOGM'], `parts of ${part} bytes`);
    assert.match(error, new RegExp(`^the recording is cut short: .*offset ${file.length - last}\\b`));
  }
});
