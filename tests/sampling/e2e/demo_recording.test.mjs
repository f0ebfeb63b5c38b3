// A recording of the demo run with both merge flags on (path in VTL_DEMO):
// every tree in the .rbin file, partial copies included, must have no child
// longer than its parent and no children adding up to more than it, and the
// three recursions merged under each recursive task must be timed call by
// call, within the task.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { decodeTree, startDemo, withTimeout } from './demo_support.mjs';

// The viewer messages of a recording, after its "VTLBLOGF" header.
function readRecording(file) {
  const bytes = readFileSync(file);
  assert.equal(bytes.subarray(0, 8).toString(), 'VTLBLOGF', 'the recording header');
  const messages = [];
  for (let at = 8; at < bytes.length;) {
    assert.ok(at + 8 <= bytes.length, 'a whole message header');
    const size = bytes.readUInt32LE(at + 4);
    assert.ok(size >= 8 && size % 4 === 0 && at + size <= bytes.length, `a whole message at byte ${at}`);
    messages.push(bytes.subarray(at, at + size));
    at += size;
  }
  return messages;
}

test('a recording with both merge flags has no child longer than its parent', { timeout: 60000 }, async (t) => {
  const demo = process.env.VTL_DEMO;
  assert.ok(demo, 'VTL_DEMO must name the demo program');
  const logDirectory = mkdtempSync(join(tmpdir(), 'vantrel-merge-'));
  let run;
  try {
    ({ value: run } = await startDemo(demo, ['--seconds', '3', '--merge-both', '--log-dir', logDirectory]));
    const status = await withTimeout(run.exited, 30000, 'the demo to stop');
    assert.deepEqual([status.code, status.signal], [0, null], run.stderr);

    const files = readdirSync(logDirectory).filter((name) => name.endsWith('.rbin'));
    assert.equal(files.length, 1, 'one recording');
    const names = new Map();
    const trees = [];
    for (const message of readRecording(join(logDirectory, files[0]))) {
      const id = message.subarray(0, 4).toString();
      if (id === 'SSMP') names.set(message.readUInt32LE(8), message.subarray(16, 16 + message.readUInt32LE(12)).toString());
      else if (id === 'SMPL') trees.push(decodeTree(message));
    }
    const nameOf = (s) => names.get(s.hash) ?? `#${s.hash.toString(16)}`;

    let samples = 0;
    let worst = 0; // the largest share of a parent's time taken by its children
    const check = (sample, path) => {
      samples++;
      let children = 0;
      for (const c of sample.children) {
        assert.ok(c.length <= sample.length, `${path}/${nameOf(c)} (${c.length} us) outlasts its parent (${sample.length} us)`);
        children += c.length;
        check(c, `${path}/${nameOf(c)}`);
      }
      assert.ok(children <= sample.length, `the children of ${path} outlast it`);
      if (sample.length > 0) worst = Math.max(worst, children / sample.length);
    };
    for (const tree of trees) check(tree.root, `${tree.thread}:${nameOf(tree.root)}`);

    const tasks = trees.filter((tree) => tree.thread === 'Tasks' && tree.partial === 0 && nameOf(tree.root) === 'RecursiveTask');
    assert.ok(tasks.length > 10, 'recursive tasks were recorded');
    for (const task of tasks) {
      assert.equal(task.root.children.length, 1, 'the three recursions merge into one sample');
      const subdivide = task.root.children[0];
      assert.deepEqual([nameOf(subdivide), subdivide.calls, subdivide.maxRecursion], ['Subdivide', 3 * 63, 5]);
    }
    t.diagnostic(`${trees.length} trees, ${samples} samples, ${tasks.length} recursive tasks; ` +
      `children take at most ${(100 * worst).toFixed(1)} % of their parent`);
  } finally {
    run?.child.kill();
    rmSync(logDirectory, { recursive: true, force: true });
  }
});
