// What the demo tests share: bounded waits, starting the demo on a port it can
// bind, and the decoding of "SMPL" messages (from a viewer stream or a
// recording) with the checks every well-formed tree must pass.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { PORT_TAKEN, startOnFreePort } from '../../support/ports.mjs';

export const withTimeout = (promise, ms, what) => {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
};

// Runs the demo with args on a picked loopback port, started again on a new
// one while the port turns out taken. Resolves once it listens, with the port
// and the run (child, its output so far, and exited: a promise of its exit).
export async function startDemo(demo, args) {
  return startOnFreePort((port) => startDemoOn(demo, port, args),
    { what: 'the demo', portTaken: (failure) => PORT_TAKEN.test(failure.message) });
}

async function startDemoOn(demo, port, args) {
  const child = spawn(demo, [...args, '--port', String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { child, output: '', stderr: '', exit: null };
  child.stdout.on('data', (data) => { run.output += data; });
  child.stderr.on('data', (data) => { run.stderr += data; });
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    run.exit = { code, signal };
    resolve(run.exit);
  }));
  try {
    await withTimeout(new Promise((resolve, reject) => {
      const check = () => {
        if (run.output.includes('listens on port')) return resolve();
        if (run.exit) return reject(new Error(`the demo exited at start-up:\n${run.stderr}`));
        setTimeout(check, 10);
      };
      check();
    }), 10000, 'the demo to start');
  } catch (failure) {
    child.kill('SIGKILL');
    throw failure;
  }
  return run;
}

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
