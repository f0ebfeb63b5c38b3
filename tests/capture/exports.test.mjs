// What `vantrel-capture stats`, `diff` and `export --format speedscope|pprof` write, on recordings of the hot-child
// program (tests/capture/hot_child.c: WorldHit, merged, takes 95 % of each Frame): the statistics agree across their
// three forms and with the program's own arithmetic; npm's pprof-format decodes the pprof file, whose call paths and
// values add up to the statistics; the speedscope file nests exactly, a main thread first; and diff exits 1 on a
// planted 2x slowdown and 0 on a second run of the same program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { Profile } from 'pprof-format';
import { capture, hotChildRecording, temporaryFolder } from './support.mjs';

const folder = temporaryFolder('exports');
after(() => fs.rmSync(folder, { recursive: true, force: true }));

const FRAMES = 150;
let base;
let rerun;
let slower;
let statistics;

async function run(args, status = 0) {
  const result = await capture(args);
  assert.equal(result.code, status, `vantrel-capture ${args.join(' ')}:\n${result.stdout}\n${result.stderr}`);
  return result;
}

/* stats --json as { thread: { name: row } }. */
async function statsOf(recording) {
  const parsed = JSON.parse((await run(['stats', '--json', recording])).stdout);
  assert.deepEqual([parsed.unit, parsed.per], ['microseconds', 'sample']);
  return parsed;
}

const byName = (threads) => Object.fromEntries(threads.map((t) => [t.name, Object.fromEntries(t.names.map((n) => [n.name, n]))]));

before(async () => {
  // Side by side, so that the three runs meet the same load on a shared machine: one after the other, a busy
  // moment during one of them moved its means by over a third.
  [base, rerun, slower] = await Promise.all([hotChildRecording(folder, { frames: FRAMES }),
    hotChildRecording(folder, { frames: FRAMES }), hotChildRecording(folder, { frames: FRAMES, slowdown: 2 })]);
  statistics = await statsOf(base);
});

test('stats: per thread and name, in the same numbers as a table, CSV and JSON, a main thread first', async () => {
  const threads = statistics.threads.map((t) => t.name);
  assert.equal(threads[0], 'Main');
  assert.equal(threads.at(-1), 'Vantrel', 'the profiler\'s own worker thread last');
  const main = byName(statistics.threads).Main;
  const frames = main.Frame.samples;
  assert.ok(frames >= FRAMES - 2 && frames <= FRAMES, `${frames} frames`);
  // One merged WorldHit sample per frame holds its 200 calls; mean, median, p99 and max are of that sample.
  assert.deepEqual([main.WorldHit.samples, main.WorldHit.calls, main.Trace.calls], [frames, 200 * frames, 10 * frames]);
  assert.ok(main.WorldHit.total / main.Trace.total > 0.9, 'the hot child takes over 90 % of its parent');
  assert.ok(main.WorldHit.total / main.Frame.total > 0.9);
  for (const row of Object.values(main)) {
    assert.ok(Math.abs(row.mean - row.total / row.samples) < 1e-6, row.name);
    assert.ok(row.median <= row.p99 && row.p99 <= row.max, row.name);
  }
  assert.ok(main.WorldHit.median >= 4000, `WorldHit waits 4 ms a frame: median ${main.WorldHit.median} µs`);

  const csv = (await run(['stats', '--csv', base])).stdout.trim().split('\n');
  assert.equal(csv[0], 'thread,name,samples,calls,total_us,self_us,mean_us,median_us,p99_us,max_us');
  const hit = csv.find((line) => line.startsWith('Main,WorldHit,')).split(',');
  assert.deepEqual(hit.slice(2, 6).map(Number), [main.WorldHit.samples, main.WorldHit.calls, main.WorldHit.total, main.WorldHit.self]);
  const text = (await run(['stats', base])).stdout;
  assert.match(text, /per sample/);
  assert.match(text, new RegExp(`\\n  WorldHit +${main.WorldHit.samples} +${main.WorldHit.calls} +${main.WorldHit.total} `));
});

test('pprof: pprof-format decodes the file; its call paths and values add up to the statistics', async () => {
  const output = path.join(folder, 'base.pb.gz');
  await run(['export', '--format', 'pprof', base, output]);
  const profile = Profile.decode(zlib.gunzipSync(fs.readFileSync(output)));
  const text = (index) => profile.stringTable.strings[Number(index)];
  assert.deepEqual(profile.sampleType.map((t) => `${text(t.type)}/${text(t.unit)}`),
    ['calls/count', 'total/nanoseconds', 'self/nanoseconds']);
  assert.equal(text(profile.defaultSampleType), 'self');
  const functionName = new Map(profile.function.map((f) => [Number(f.id), text(f.name)]));
  const locationName = new Map(profile.location.map((l) => [Number(l.id), functionName.get(Number(l.line[0].functionId))]));
  const paths = new Map();  // thread -> [{ path (root first), calls, total, self }]
  for (const sample of profile.sample) {
    const thread = text(sample.label.find((label) => text(label.key) === 'thread').str);
    const names = sample.locationId.map((id) => locationName.get(Number(id))).reverse();
    const [calls, total, self] = sample.value.map(Number);
    if (!paths.has(thread)) paths.set(thread, []);
    paths.get(thread).push({ path: names.join(';'), leaf: names.at(-1), outer: names.indexOf(names.at(-1)) === names.length - 1, calls, total, self });
  }
  assert.deepEqual(paths.get('Main').map((p) => p.path).sort(),
    ['Frame', 'Frame;Present', 'Frame;Trace', 'Frame;Trace;Shade', 'Frame;Trace;WorldHit']);
  for (const thread of statistics.threads) {
    const mine = paths.get(thread.name);
    assert.ok(mine, `thread ${thread.name} in the pprof file`);
    for (const row of thread.names) {
      const at = mine.filter((p) => p.leaf === row.name);
      const sum = (key, only = () => true) => at.filter(only).reduce((total, p) => total + p[key], 0);
      assert.equal(sum('calls'), row.calls, `${thread.name}/${row.name} calls`);
      assert.equal(sum('self'), row.self * 1000, `${thread.name}/${row.name} self`);
      // A path inside a path of the same name is part of that one's total, as in the statistics.
      assert.equal(sum('total', (p) => p.outer), row.total * 1000, `${thread.name}/${row.name} total`);
    }
  }
});

test('speedscope: one evented profile per thread, a main thread first, one frame per name, exact nesting', async () => {
  const output = path.join(folder, 'base.speedscope.json');
  await run(['export', '--format', 'speedscope', base, output]);
  const file = JSON.parse(fs.readFileSync(output, 'utf8'));
  assert.equal(file.$schema, 'https://www.speedscope.app/file-format-schema.json');
  const frames = file.shared.frames.map((frame) => frame.name);
  assert.equal(new Set(frames).size, frames.length, 'a name is one frame');
  assert.deepEqual([file.profiles[0].name, file.profiles.at(-1).name], ['Main', 'Vantrel']);
  assert.equal(file.activeProfileIndex, 0);
  const stats = byName(statistics.threads);
  for (const profile of file.profiles) {
    assert.deepEqual([profile.type, profile.unit], ['evented', 'microseconds']);
    const open = [];
    const totals = new Map();
    let last = -Infinity;
    for (const event of profile.events) {
      assert.ok(event.at >= last, `${profile.name}: events in time order`);
      last = event.at;
      if (event.type === 'O') open.push(event);
      else {
        const opened = open.pop();
        assert.equal(opened?.frame, event.frame, `${profile.name}: a close matches the innermost open`);
        // Only the outermost open sample of a name adds to its total, as in the statistics.
        if (!open.some((o) => o.frame === event.frame)) {
          totals.set(frames[event.frame], (totals.get(frames[event.frame]) ?? 0) + event.at - opened.at);
        }
      }
    }
    assert.equal(open.length, 0, `${profile.name}: everything opened is closed`);
    assert.deepEqual([profile.startValue, profile.endValue], [profile.events[0].at, profile.events.at(-1).at]);
    for (const [name, total] of totals) assert.equal(total, stats[profile.name][name].total, `${profile.name}/${name}`);
  }
});

/* The verdicts of diff on base against rerun and against the slow run: null when both are right, else what went
   wrong. The slow run back to the base is faster, not slower, and a threshold far above the slowdown lets it pass. */
async function judge(base, rerun, slower) {
  const same = await capture(['diff', base, rerun]);
  if (same.code !== 0) return `a rerun was judged slower (exit ${same.code}):\n${same.stdout}${same.stderr}`;
  assert.match(same.stdout, /no name got slower by over 35 %/);
  const worse = await capture(['diff', base, slower]);
  if (worse.code !== 1) return `the slowdown was missed (exit ${worse.code}):\n${worse.stdout}${worse.stderr}`;
  const lines = worse.stdout.split('\n');
  for (const name of ['WorldHit', 'Trace', 'Frame']) {
    if (!lines.some((line) => new RegExp(`^Main +${name} .* SLOWER$`).test(line))) return `${name} is not slower:\n${worse.stdout}`;
  }
  for (const name of ['Shade', 'Present']) {
    assert.ok(lines.some((line) => new RegExp(`^Main +${name} `).test(line) && !line.endsWith('SLOWER')), `${name} is not`);
  }
  const back = await capture(['diff', slower, base]);
  if (back.code !== 0) return `the way back was judged slower (exit ${back.code}):\n${back.stdout}`;
  const high = await capture(['diff', '--threshold', '1000', base, slower]);
  if (high.code !== 0) return `a slowdown of 2x tripped a threshold of 1000 % (exit ${high.code}):\n${high.stdout}`;
  return null;
}

test('diff: a planted 2x slowdown exits 1 and names it; a second run of the same program exits 0', async () => {
  // The times are the wall clock's: on a machine loaded past its processors, a run whose threads wait for one
  // longer than the others' can move its means by half. Such an attempt is made again, side by side, twice at most.
  let problem = await judge(base, rerun, slower);
  for (let attempt = 2; problem && attempt <= 3; attempt++) {
    console.log(`attempt ${attempt - 1}: ${problem}`);
    const again = await Promise.all([hotChildRecording(folder, { frames: FRAMES }),
      hotChildRecording(folder, { frames: FRAMES }), hotChildRecording(folder, { frames: FRAMES, slowdown: 2 })]);
    problem = await judge(...again);
  }
  assert.equal(problem, null);
  for (const args of [['--threshold', 'x', base, rerun], ['--threshold', '-1', base, rerun], [base], ['--what', base, rerun]]) {
    await run(['diff', ...args], 2);
  }
  await run(['stats', '--xml', base], 2);
  await run(['export', '--format', 'svg', base, path.join(folder, 'x')], 2);
});
