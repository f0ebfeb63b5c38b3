// The demo as a viewer sees it: the ws client connects to a running
// vantrel_demo (path in VTL_DEMO) and decodes the "SSMP" and "SMPL" messages
// it streams. The trees must be well formed and have the shapes the demo's
// threads build, with every sample and thread name resolvable by "SSMP".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import WebSocket from 'ws';
import { decodeTree, startDemo, withTimeout } from './demo_support.mjs';

test('a viewer receives the demo\'s trees and names', { timeout: 60000 }, async () => {
  const demo = process.env.VTL_DEMO;
  assert.ok(demo, 'VTL_DEMO must name the demo program');
  const logDirectory = mkdtempSync(join(tmpdir(), 'vantrel-demo-'));
  let run;
  try {
    let port;
    ({ port, value: run } = await startDemo(demo, ['--seconds', '4', '--log-dir', logDirectory]));

    const names = new Map();
    const trees = [];
    let collecting = true;
    const client = new WebSocket(`ws://127.0.0.1:${port}`);
    client.on('message', (data) => {
      const message = Buffer.from(data);
      const id = message.subarray(0, 4).toString();
      if (id === 'SSMP') {
        const length = message.readUInt32LE(12);
        names.set(message.readUInt32LE(8), message.subarray(16, 16 + length).toString());
      } else if (id === 'SMPL' && collecting) {
        trees.push(decodeTree(message));
      }
    });
    await withTimeout(new Promise((resolve, reject) => { client.on('open', resolve); client.on('error', reject); }),
      5000, 'the connection to open');
    await new Promise((resolve) => setTimeout(resolve, 2000));
    // Names registered before the connection are asked for, as a viewer
    // does: "GSMP" and the hash in decimal.
    // The trees are then taken as they stand; names are asked for until
    // every one of theirs is known, within a bound.
    collecting = false;
    const unknownNames = () => {
      const unknown = new Set();
      const collect = (s) => { if (!names.has(s.hash)) unknown.add(s.hash); s.children.forEach(collect); };
      trees.forEach((t) => collect(t.root));
      return unknown;
    };
    const namesDeadline = Date.now() + 15000;
    for (let unknown = unknownNames(); unknown.size > 0; unknown = unknownNames()) {
      assert.ok(Date.now() < namesDeadline, `names never sent for hashes ${[...unknown].join(', ')}`);
      for (const hash of unknown) client.send(`GSMP${hash}`);
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
    client.close();

    const nameOf = (s) => names.get(s.hash) ?? `#${s.hash.toString(16)}`;
    const byThread = (thread) => trees.filter((t) => t.thread === thread && t.partial === 0);
    for (const thread of ['Main', 'Physics', 'Tasks', 'Loader', 'Vantrel'])
      assert.ok(byThread(thread).length > 0, `trees of thread ${thread}`);

    const frame = byThread('Main').find((t) => nameOf(t.root) === 'Frame');
    assert.ok(frame, 'a Frame tree');
    assert.deepEqual(frame.root.children.map(nameOf), ['Update', 'Render']);
    const render = frame.root.children[1];
    assert.deepEqual(render.children.map(nameOf), ['Cull', 'DrawBatch']);
    assert.equal(render.children[1].calls, 8, 'eight merged draw batches');

    const step = byThread('Physics').find((t) => nameOf(t.root) === 'PhysicsStep');
    assert.deepEqual(step.root.children.map((c) => [nameOf(c), c.calls]), [['Integrate', 4], ['Collide', 4]]);

    const task = byThread('Tasks').find((t) => nameOf(t.root) === 'RecursiveTask');
    const subdivide = task.root.children[0];
    assert.equal(nameOf(subdivide), 'Subdivide');
    assert.deepEqual([subdivide.calls, subdivide.maxRecursion, subdivide.children.length], [63, 5, 0]);

    const wakeup = byThread('Vantrel').find((t) => nameOf(t.root) === 'Wakeup');
    assert.deepEqual(wakeup.root.children.map(nameOf), ['ServerUpdate', 'ConsumeMessageQueue']);

    const partial = trees.filter((t) => t.partial === 1);
    assert.ok(partial.every((t) => t.thread === 'Tasks' && nameOf(t.root) === 'LongJob'), 'only the long job is partial');

    const status = await withTimeout(run.exited, 20000, 'the demo to stop');
    assert.deepEqual([status.code, status.signal], [0, null], run.stderr);
  } finally {
    run?.child.kill();
    rmSync(logDirectory, { recursive: true, force: true });
  }
});
