// vantrel-capture info on property trees, as a table: each property is one line under its parent, with its own
// name, so the output grows with the number of properties however deep the tree is. A chain of 100,000 levels
// (a 4 MB file) is read and printed in about a second; the wait below only bounds a run that would never end.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as build from '../support/messages.mjs';
import { capture, temporaryFolder } from './support.mjs';

const folder = temporaryFolder('info');
after(() => fs.rmSync(folder, { recursive: true, force: true }));

/* A snapshot of one chain `depth` levels deep ending in a u32, built without recursion (messages.mjs walks trees
   recursively, which a deep chain would overflow). Names are hashes 1000 + level; the first `named` have names. */
function chainRecording(depth, named) {
  const names = [];
  for (let level = 1; level <= named; level++) names.push(build.sampleName(1000 + level, `level${level}`));
  const records = depth + 1;
  const bytes = new Uint8Array(16 + records * 40);
  const view = new DataView(bytes.buffer);
  bytes.set(new TextEncoder().encode('PSNP'));
  view.setUint32(4, bytes.length, true);
  view.setUint32(8, records, true);
  view.setUint32(12, 1, true); // the frame
  let at = 16;
  let parentPath = 0;
  for (let level = 0; level <= depth; level++) {
    const nameHash = level === 0 ? 0 : 1000 + level;
    const pathHash = level === 0 ? 0 : build.pathHash(parentPath, nameHash);
    const last = level === depth;
    view.setUint32(at, nameHash, true);
    view.setUint32(at + 4, pathHash, true);
    view.setUint32(at + 8, ((level & 255) << 24) >>> 0, true);
    view.setUint32(at + 12, last ? build.PropertyType.U32 : build.PropertyType.GROUP, true);
    if (last) view.setFloat64(at + 16, 7, true);
    view.setUint32(at + 36, last ? 0 : 1, true);
    at += 40;
    parentPath = pathHash;
  }
  return build.recording([...names, bytes]);
}

function propertyLines(stdout) {
  const lines = stdout.split('\n');
  const first = lines.findIndex((line) => line.startsWith('properties:'));
  const end = lines.findIndex((line, index) => index > first && line === '');
  return lines.slice(first + 1, end < 0 ? undefined : end);
}

const hash = { Stats: 201, Draws: 202, Ratio: 203, Audio: 204 };
const names = Object.entries(hash).map(([name, value]) => build.sampleName(value, name));
const tree = build.propertySnapshot({
  frame: 3,
  root: { children: [
    { nameHash: hash.Stats, type: build.PropertyType.GROUP, children: [
      { nameHash: hash.Draws, type: build.PropertyType.U32, value: 8 },
      { nameHash: hash.Ratio, type: build.PropertyType.F32, value: 0.5 }] },
    { nameHash: hash.Audio, type: build.PropertyType.BOOL, value: 1 }] },
});

const cases = [
  { name: 'a small tree, each property under its parent', input: build.recording([...names, tree]),
    count: 4, check: (lines) => {
      assert.deepEqual(lines.map((line) => line.trimEnd().split(/\s+/)),
        [['', 'Stats', 'group', '-'], ['', 'Draws', 'u32', '8'], ['', 'Ratio', 'f32', '0.5'], ['', 'Audio', 'bool', 'true']]);
      assert.deepEqual(lines.map((line) => line.search(/\S/)), [2, 4, 4, 2], 'children indented under their parent');
    } },
  { name: 'a chain of 100,000 levels', input: chainRecording(100000, 20), count: 100000, check: (lines) => {
    assert.match(lines[0], /^ {2}level1 +group +-$/);
    assert.match(lines[15], /^ {32}level16 +group/);
    assert.match(lines[16], /^ {32}\[depth 17\] level17 +group/, 'indentation stops growing, the depth is said');
    assert.match(lines[99999], /^ {32}\[depth 100000\] #00018a88 +u32 +7$/, 'a name never registered shows its hash');
  } },
];

for (const item of cases) {
  test(`info on ${item.name}`, async () => {
    const input = path.join(folder, `${item.name.replace(/\W+/g, '-')}.rbin`);
    fs.writeFileSync(input, item.input);
    const result = await capture(['info', input], 30000);
    assert.equal(result.code, 0, result.stderr);
    assert.match(result.stdout, new RegExp(`^properties: ${item.count} \\(last values`, 'm'));
    const lines = propertyLines(result.stdout);
    assert.equal(lines.length, item.count);
    // Linear output: a line per property, none longer than its indentation, depth and a name allow.
    assert.ok(lines.every((line) => line.length < 120), 'no line repeats a path');
    item.check(lines);
  });
}
