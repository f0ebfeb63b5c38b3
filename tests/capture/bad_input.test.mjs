// vantrel-capture's info, stats and exports against bad input, as a table: every kind gets its own exit status and a
// one-line message on stderr, and nothing crashes. What can be used is used: a cut-short recording is exported up to
// its last whole message, and messages of unknown kinds or with damaged bodies are skipped and counted.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as build from '../support/messages.mjs';
import { capture, temporaryFolder } from './support.mjs';

const folder = temporaryFolder('bad-input');
after(() => fs.rmSync(folder, { recursive: true, force: true }));

const hash = { Frame: 101, Update: 102, Render: 103, Root: 0, Stats: 201, Draws: 202 };
const names = [build.sampleName(hash.Frame, 'Frame'), build.sampleName(hash.Update, 'Update'),
  build.sampleName(hash.Render, 'Render'), build.sampleName(hash.Stats, 'Stats'), build.sampleName(hash.Draws, 'Draws')];
const frame = (start) => build.sampleTree({
  thread: 'Main',
  root: {
    hash: hash.Frame, start, length: 100,
    children: [{ hash: hash.Update, start, length: 40 }, { hash: hash.Render, start: start + 40, length: 50 }],
  },
});
const snapshot = build.propertySnapshot({
  frame: 1,
  root: { children: [{ nameHash: hash.Stats, type: build.PropertyType.GROUP,
    children: [{ nameHash: hash.Draws, type: build.PropertyType.U32, value: 8 }] }] },
});
const whole = [...names, frame(1000), build.logLine('loaded'), snapshot, frame(2000)];
const damagedTree = build.sampleTree({ thread: 'Main', root: { hash: hash.Frame, start: 5, length: 1 }, count: 9 });
const unknown = build.message('ZZZZ', new Uint8Array(8));
const badSize = build.concat(new TextEncoder().encode('SMPL'), new Uint8Array([4, 0, 0, 0]));

const STATUS = {
  ok: 0, usage: 2, missing: 3, notRecording: 4, truncated: 5, malformed: 6, unknown: 7, unwritable: 8,
};

// input: the file's bytes, or null for a file that does not exist. events: the sample names the export must hold.
const cases = [
  { name: 'a whole recording', input: build.recording(whole), status: STATUS.ok, lines: 0,
    events: ['Frame', 'Update', 'Render', 'Frame', 'Update', 'Render'] },
  { name: 'only the header', input: build.recording([]), status: STATUS.ok, lines: 0, events: [] },
  { name: 'a missing file', input: null, status: STATUS.missing, error: /cannot open .*No such file/ },
  { name: 'an empty file', input: new Uint8Array(0), status: STATUS.notRecording, error: /not a vantrel recording/ },
  { name: 'another magic', input: new TextEncoder().encode('VTLBLOGX' + 'x'.repeat(40)), status: STATUS.notRecording,
    error: /not a vantrel recording/ },
  { name: 'a text file', input: new TextEncoder().encode('hello\n'), status: STATUS.notRecording,
    error: /not a vantrel recording/ },
  { name: 'cut inside a message body', input: build.recording(whole).slice(0, -20), status: STATUS.truncated,
    error: /cut short: the file ends \d+ bytes into the message at byte \d+/, events: ['Frame', 'Update', 'Render'] },
  { name: 'cut inside a message header', input: build.concat(build.recording(whole), new Uint8Array(5)),
    status: STATUS.truncated, error: /cut short/, events: ['Frame', 'Update', 'Render', 'Frame', 'Update', 'Render'] },
  { name: 'unknown message kinds', input: build.recording([...names, unknown, frame(1000), unknown]),
    status: STATUS.unknown, error: /skipped 2 messages of unknown kinds \(first: "ZZZZ" at byte \d+\)/,
    events: ['Frame', 'Update', 'Render'] },
  { name: 'a malformed message body', input: build.recording([...names, damagedTree, frame(1000)]),
    status: STATUS.malformed, error: /skipped 1 malformed message \(first: "SMPL" at byte \d+: the tree declares 9/,
    events: ['Frame', 'Update', 'Render'] },
  { name: 'a size below the header', input: build.recording([...names, frame(1000), badSize, frame(2000)]),
    status: STATUS.malformed, error: /damaged at byte \d+: a message declares 4 bytes/,
    events: ['Frame', 'Update', 'Render'] },
];

function writeInput(name, bytes) {
  const file = path.join(folder, `${name.replace(/\W+/g, '-')}.rbin`);
  if (bytes) fs.writeFileSync(file, bytes);
  return file;
}

function errorLines(stderr) {
  return stderr.split('\n').filter((line) => line.length > 0);
}

for (const item of cases) {
  test(`info on ${item.name}`, async () => {
    const input = writeInput(`info-${item.name}`, item.input);
    const result = await capture(['info', input]);
    assert.equal(result.signal, null, 'no crash');
    assert.equal(result.code, item.status, result.stderr);
    const lines = errorLines(result.stderr);
    assert.equal(lines.length, item.lines ?? 1, result.stderr);
    for (const line of lines) assert.match(line, /^vantrel-capture: /);
    if (item.error) assert.match(result.stderr, item.error);
    if (item.status === STATUS.truncated) assert.match(result.stdout, /note: the recording is cut short/);
    if (item.events?.length) assert.match(result.stdout, /thread Main: top 3 names by self time/);
  });

  test(`export of ${item.name}`, async () => {
    const input = writeInput(`export-${item.name}`, item.input);
    const output = path.join(folder, `${path.basename(input)}.json`);
    const result = await capture(['export', '--format', 'chrome', input, output]);
    assert.equal(result.signal, null, 'no crash');
    assert.equal(result.code, item.status, result.stderr);
    assert.equal(errorLines(result.stderr).length, item.lines ?? 1, result.stderr);
    if (item.error) assert.match(result.stderr, item.error);
    if (!item.events) {
      assert.equal(fs.existsSync(output), false, 'no output for input that is not a recording');
      return;
    }
    const trace = JSON.parse(fs.readFileSync(output, 'utf8'));
    const samples = trace.traceEvents.filter((event) => event.ph === 'X').map((event) => event.name);
    assert.deepEqual(samples, item.events);
  });

  test(`stats and the speedscope and pprof exports of ${item.name}`, async () => {
    const input = writeInput(`others-${item.name}`, item.input);
    const runs = [
      { args: ['stats', '--json', input] },
      { args: ['export', '--format', 'speedscope', input, `${input}.speedscope.json`], output: `${input}.speedscope.json` },
      { args: ['export', '--format', 'pprof', input, `${input}.pb.gz`], output: `${input}.pb.gz` },
    ];
    for (const { args, output } of runs) {
      const result = await capture(args);
      assert.equal(result.signal, null, 'no crash');
      assert.equal(result.code, item.status, `${args[0]} ${args[2]}: ${result.stderr}`);
      assert.equal(errorLines(result.stderr).length, item.lines ?? 1, result.stderr);
      if (item.error) assert.match(result.stderr, item.error);
      if (output && !item.events) assert.equal(fs.existsSync(output), false, 'no output for input that is not a recording');
    }
    if (!item.events) return;
    const stats = JSON.parse((await capture(['stats', '--json', input])).stdout);
    const calls = stats.threads.flatMap((t) => t.names).reduce((sum, n) => sum + n.calls, 0);
    assert.equal(calls, item.events.length, 'every sample is counted once');
    const speedscope = JSON.parse(fs.readFileSync(`${input}.speedscope.json`, 'utf8'));
    const opened = speedscope.profiles.flatMap((p) => p.events.filter((e) => e.type === 'O')
      .map((e) => speedscope.shared.frames[e.frame].name));
    assert.deepEqual(opened, item.events);
    assert.deepEqual([...fs.readFileSync(`${input}.pb.gz`).subarray(0, 2)], [0x1f, 0x8b], 'gzip');
  });
}

test('export to a folder that does not exist, to a folder, and onto its own input', async () => {
  const input = writeInput('outputs', build.recording(whole));
  const outputs = [
    { output: path.join(folder, 'no-such-folder', 'out.json'), status: STATUS.unwritable,
      error: /cannot write .*No such file/ },
    { output: folder, status: STATUS.unwritable, error: /cannot write .*Is a directory/ },
    { output: input, status: STATUS.usage, error: /is the recording itself/ },
  ];
  for (const { output, status, error } of outputs) {
    const result = await capture(['export', '--format', 'chrome', input, output]);
    assert.equal(result.code, status, result.stderr);
    assert.match(errorLines(result.stderr)[0], error);
    assert.equal(errorLines(result.stderr).length, 1, result.stderr);
  }
  assert.deepEqual(fs.readFileSync(input), Buffer.from(build.recording(whole)), 'the input is untouched');
});

const hasFullDevice = fs.existsSync('/dev/full') && fs.statSync('/dev/full').isCharacterDevice();
test('a full disk is an unwritable output, and the device is left alone', { skip: !hasFullDevice && 'no /dev/full' },
  async () => {
    const input = writeInput('full-disk', build.recording(whole));
    for (const format of ['chrome', 'speedscope', 'pprof']) {
      const result = await capture(['export', '--format', format, input, '/dev/full']);
      assert.equal(result.code, STATUS.unwritable, `${format}: ${result.stderr}`);
      assert.match(result.stderr, /cannot write \/dev\/full: No space left on device/);
      assert.ok(fs.statSync('/dev/full').isCharacterDevice());
    }
  });

test('info shows text from the program without its control characters', async () => {
  const escape = '\x1b]0;owned\x07\x1b[2J';
  const input = writeInput('control-characters', build.recording([
    build.sampleName(hash.Frame, `Frame${escape}`),
    build.sampleTree({ thread: `Main${escape}`, root: { hash: hash.Frame, start: 0, length: 10 } }),
    build.logLine(`line${escape}`),
  ]));
  const result = await capture(['info', input]);
  assert.equal(result.code, STATUS.ok, result.stderr);
  assert.doesNotMatch(result.stdout, /[\x00-\x09\x0b-\x1f\x7f]/);
  assert.match(result.stdout, /thread Main\?\]0;owned\?\?\[2J: top 1 names/);
  assert.match(result.stdout, /last log line: line\?\]0;owned/);
});

test('a wrong command line gets the usage and status 2', async () => {
  const input = writeInput('usage', build.recording(whole));
  const lines = [
    [], ['nonsense'], ['info'], ['info', input, input], ['export', input, 'out.json'],
    ['export', '--format', 'perfetto', input, 'out.json'], ['export', '--format', 'chrome', input],
    ['record'], ['record', '--port', '0', 'out.rbin'], ['record', '--port', 'x', 'out.rbin'],
    ['record', '--seconds', '-1', 'out.rbin'], ['record', '--bogus', 'out.rbin'],
  ];
  for (const args of lines) {
    const result = await capture(args);
    assert.equal(result.code, STATUS.usage, `${args.join(' ')}: ${result.stderr}`);
    assert.match(result.stderr, /usage: vantrel-capture record/);
  }
});
