// What the demo tests share: bounded waits, a free loopback port, and the
// decoding of "SMPL" messages (from a viewer stream or a recording) with the
// checks every well-formed tree must pass.
import assert from 'node:assert/strict';
import { createServer } from 'node:net';

export const withTimeout = (promise, ms, what) => {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
};

export const freePort = () => new Promise((resolve, reject) => {
  const server = createServer();
  server.on('error', reject);
  server.listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
});

// One "SMPL" message: header, thread name, count, partial flag, alignment,
// then 56-byte records in pre-order, rebuilt into a tree.
export function decodeTree(message) {
  const size = message.readUInt32LE(4);
  assert.equal(size, message.length, 'the size field counts the whole message');
  const nameLength = message.readUInt32LE(8);
  const thread = message.subarray(12, 12 + nameLength).toString();
  const count = message.readUInt32LE(12 + nameLength);
  const partial = message.readUInt32LE(16 + nameLength);
  let at = (20 + nameLength + 3) & ~3;
  const read = (depth) => {
    assert.ok(at + 56 <= message.length, 'records stay inside the message');
    const sample = {
      hash: message.readUInt32LE(at), depth: message.readUInt8(at + 11), start: message.readDoubleLE(at + 12),
      length: message.readDoubleLE(at + 20), self: message.readDoubleLE(at + 28),
      calls: message.readUInt32LE(at + 44), maxRecursion: message.readUInt32LE(at + 48),
      colour: [message[at + 8], message[at + 9], message[at + 10]], children: [],
    };
    const childCount = message.readUInt32LE(at + 52);
    assert.equal(sample.depth, depth);
    assert.ok(sample.colour.every((c) => c >= 153 && c <= 255), 'pale colours');
    assert.ok(sample.self >= 0 && sample.self <= sample.length, 'self time within the total');
    at += 56;
    for (let i = 0; i < childCount; i++) sample.children.push(read(depth + 1));
    return sample;
  };
  const root = read(0);
  const walk = (s) => 1 + s.children.reduce((n, c) => n + walk(c), 0);
  assert.equal(walk(root), count, 'the header counts every record');
  assert.equal(at, message.length, 'nothing follows the records');
  return { thread, partial, root };
}
