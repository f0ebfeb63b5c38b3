// The viewer's speed targets, measured (never asserted in tests): run `node bench/web/viewer_bench.mjs` from the
// repository root after `npm ci`. It prints figures for
//   1. loading recordings of 0.75, 1.5, 3 and 6 million samples through the same reader and session the page uses
//      (in Node), so that the cost per sample shows whether loading grows linearly;
//   2. the live view at 10,000 trees a second once its 30-second window is full: main-thread milliseconds per
//      second of data, decoding included;
//   3. 80,000 trees arriving out of time order, against the same trees in order;
//   4. in headless chromium (skipped without chromium on PATH): opening recordings of 1.5, 3 and 6 million samples
//      through the file picker, then, on the 3-million-sample one, the time every timeline and frame-graph paint
//      takes while panning and zooming, and the frame intervals while dragging without a pause.
//   5. `big` (on demand only, not part of a run without arguments): a recording of 18 million samples (about 1 GB,
//      VIEWER_BENCH_SAMPLES to change it) written by the library itself (web_generate_recording, found in
//      VIEWER_BENCH_GENERATOR, default build/tests/web/), opened in headless chromium: the time to the first
//      picture and to the whole recording loaded, the page's memory (the renderer's resident and peak size), the
//      samples kept, the paint times while zooming (wheel and keyboard) and panning, and the time Find, the
//      statistics and the flame graph take over all of it. With VIEWER_BENCH_BEFORE naming another copy of web/
//      (an older commit's, from `git archive`), both pages are measured in the same run, alternately.
// The machine is shared: compare figures within one run, and read them with the load average printed first.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { viewer } from '../../tests/support/viewer.mjs';
import * as build from '../../tests/support/messages.mjs';
import { largeRecording } from '../../tests/web/support/large_recording.mjs';
import { findChromium, launchChromium } from '../../tests/web/support/chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const only = new Set(process.argv.slice(2));
const wanted = (name) => (only.size === 0 && name !== 'big') || only.has(name);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fixed = (value, digits = 1) => value.toFixed(digits);

console.log(`load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')} on ${os.cpus().length} cores; node ${process.version}`);

function loadInNode(bytes) {
  const started = performance.now();
  const reader = new viewer.recording.RecordingReader(bytes);
  const session = new viewer.Session({ kind: 'recording', windowUs: Infinity, maxSamples: Infinity, maxBytes: 1.25e9, maxLogLines: 200000 });
  while (!reader.done) for (const message of reader.readSlice(4 << 20)) session.apply(message);
  return { ms: performance.now() - started, session };
}

if (wanted('load')) {
  console.log('\n1. Loading a recording (Node, reader + session as in the page)');
  for (const samples of [0.75e6, 1.5e6, 3e6, 6e6]) {
    let bytes = largeRecording(samples);
    const { ms, session } = loadInNode(bytes);
    console.log(`   ${fixed(samples / 1e6, 2)} M samples, ${fixed(bytes.length / 2 ** 20, 0)} MiB: ${fixed(ms, 0)} ms, ` +
      `${fixed((ms * 1e6) / samples, 0)} ns per sample; kept ${session.timeline.sampleCount} samples, dropped ${session.timeline.droppedTrees} trees`);
    bytes = null;
  }
}

if (wanted('live')) {
  console.log('\n2. Live: 10,000 trees a second into a full 30 s window (Node, decode and store per tree)');
  const TREES_PER_SECOND = 10000;
  const session = new viewer.Session({ kind: 'live', windowUs: 30e6, maxSamples: 2e6 });
  const threads = ['Main', 'Worker 1', 'Worker 2', 'Worker 3'];
  const secondOfTrees = (second) => {
    const trees = [];
    for (let i = 0; i < TREES_PER_SECOND; i++) {
      const start = second * 1e6 + i * (1e6 / TREES_PER_SECOND);
      trees.push(build.sampleTree({ thread: threads[i % threads.length], root: { hash: 1, start, length: 80, children: [
        { hash: 2, start: start + 1, length: 30 }, { hash: 3, start: start + 40, length: 30, calls: 3 }] } }));
    }
    return trees;
  };
  const perSecond = [];
  for (let second = 0; second < 40; second++) {
    const trees = secondOfTrees(second);
    const started = performance.now();
    for (const bytes of trees) session.applyBytes(bytes, 0);
    const ms = performance.now() - started;
    if (second >= 31) perSecond.push(ms);
  }
  console.log(`   with the window full (seconds 31 to 40): median ${fixed(median(perSecond))} ms, max ${fixed(Math.max(...perSecond))} ms ` +
    `of main-thread time per second of data; ${session.timeline.treeCount} trees, ${session.timeline.sampleCount} samples kept`);
}

if (wanted('order')) {
  console.log('\n3. 80,000 trees, in order and out of order (Node, store insert and the first read)');
  const trees = [];
  for (let i = 0; i < 80000; i++) {
    trees.push(viewer.protocol.decodeMessages(build.sampleTree({ thread: 'Main', root: { hash: 1, start: i * 100, length: 50 } })).messages[0].tree);
  }
  const orders = {
    'in order': trees,
    reversed: [...trees].reverse(),
    'shuffled in blocks of 64': trees.map((tree, i) => [tree, Math.floor(i / 64) * 64 + ((i * 37) % 64)]).sort((a, b) => a[1] - b[1]).map(([tree]) => tree),
  };
  for (const [name, order] of Object.entries(orders)) {
    const store = new viewer.TimelineStore({ windowUs: Infinity, maxSamples: Infinity });
    const started = performance.now();
    for (const tree of order) store.add(tree);
    store.sampleAt(store.threadsByName.get('Main'), 0, 4e6);
    console.log(`   ${name}: ${fixed(performance.now() - started)} ms`);
  }
}

if (wanted('browser')) {
  console.log('\n4. Headless chromium: recordings of 1.5, 6 and 3 million samples');
  const chromiumPath = findChromium();
  if (!chromiumPath) {
    console.log('   skipped: no chromium on PATH');
  } else {
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-viewer-bench-'));
    const context = await launchChromium(chromiumPath, path.join(scratch, 'profile'));
    try {
      const page = context.pages()[0] ?? await context.newPage();
      await page.goto(`${pathToFileURL(path.resolve(here, '../../web/index.html'))}?connect=0`);
      const open = async (name, samples) => {
        const target = path.join(scratch, name);
        fs.writeFileSync(target, largeRecording(samples));
        const started = Date.now();
        await page.setInputFiles('#recording-input', target);
        await page.waitForFunction((shown) => document.getElementById('source-name').textContent === `recording: ${shown}`,
          name, { timeout: 120000, polling: 20 });
        const ms = Date.now() - started;
        console.log(`   ${fixed(samples / 1e6, 1)} M samples (${fixed(fs.statSync(target).size / 2 ** 20, 0)} MiB) opened in ${ms} ms ` +
          `from the file picker to the views shown: ${fixed((ms * 1e6) / samples, 0)} ns per sample`);
        fs.rmSync(target);
      };
      await open('medium.rbin', 1.5e6);
      await open('huge.rbin', 6e6);
      await open('large.rbin', 3e6);
      const paint = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve({
        timeline: VantrelViewer.page.timelineView.lastFrameMs, frames: VantrelViewer.page.frameView.lastFrameMs })))));
      const box = await page.locator('#timeline').boundingBox();
      const results = { 'zoom in': [], 'zoom out': [], pan: [] };
      await page.mouse.move(box.x + box.width / 2, box.y + 100);
      await paint();
      for (const [name, delta, steps] of [['zoom in', -240, 30], ['zoom out', 240, 30]]) {
        for (let i = 0; i < steps; i++) {
          await page.mouse.wheel(0, delta);
          results[name].push(await paint());
        }
      }
      await page.click('#fit');
      await page.mouse.move(box.x + box.width / 2, box.y + 100);
      for (let i = 0; i < 6; i++) {
        await page.mouse.wheel(0, -240);
        await paint();
      }
      for (let i = 0; i < 30; i++) {
        await page.mouse.move(box.x + box.width / 2, box.y + 100);
        await page.mouse.down();
        await page.mouse.move(box.x + box.width / 2 + 60, box.y + 100, { steps: 2 });
        await page.mouse.up();
        results.pan.push(await paint());
      }
      // Whole frames as the user gets them (every view's work included, the statistics tab open): the intervals
      // between animation frames while the pointer drags the timeline without a pause.
      await page.click('.tab[data-tab="stats-tab"]');
      await page.click('#fit');
      await page.evaluate(() => {
        window.frameIntervals = [];
        let last = performance.now();
        const step = (now) => {
          window.frameIntervals.push(now - last);
          last = now;
          if (!window.stopIntervals) requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      });
      await page.mouse.move(box.x + 100, box.y + 100);
      await page.mouse.down();
      for (let i = 0; i < 120; i++) {
        await page.mouse.move(box.x + 100 + (i % 60) * 10, box.y + 100);
        if (i % 20 === 19) await page.mouse.wheel(0, -120);
      }
      await page.mouse.up();
      const intervals = await page.evaluate(() => {
        window.stopIntervals = true;
        return window.frameIntervals.slice(1).sort((a, b) => a - b);
      });
      results.continuous = intervals;
      if (process.env.VIEWER_BENCH_VERBOSE) console.log(JSON.stringify(results));
      console.log(`   dragging and zooming without pause, statistics shown: ${intervals.length} frames, interval median ` +
        `${fixed(median(intervals))} ms, 95th percentile ${fixed(intervals[Math.floor(intervals.length * 0.95)])} ms, max ${fixed(intervals[intervals.length - 1])} ms`);
      delete results.continuous;
      for (const [name, frames] of Object.entries(results)) {
        const timeline = frames.map((f) => f.timeline);
        const both = frames.map((f) => f.timeline + f.frames);
        console.log(`   ${name}: timeline paint median ${fixed(median(timeline))} ms, max ${fixed(Math.max(...timeline))} ms; ` +
          `with the frame graph median ${fixed(median(both))} ms, max ${fixed(Math.max(...both))} ms (${frames.length} frames)`);
      }

      // Live in the page: 10,000 trees a second fed to the live capture for 36 s (the 30 s window fills after 30),
      // while the page draws and follows; the figures are from the last 5 s.
      await page.click('#back-to-live');
      const templates = ['Main', 'Worker 1', 'Worker 2', 'Worker 3'].map((thread) => [...build.sampleTree({ thread,
        root: { hash: 1, start: 0, length: 80, children: [{ hash: 2, start: 1, length: 30 }, { hash: 3, start: 40, length: 30, calls: 3 }] } })]);
      const live = await page.evaluate((bytes) => new Promise((resolve) => {
        const templates = bytes.map((b) => new Uint8Array(b));
        // Where the three start times of each template sit: after the thread name, count, flag and alignment.
        const starts = templates.map((t) => { const n = new DataView(t.buffer).getUint32(8, true); const first = (20 + n + 3) & ~3; return [first + 12, first + 56 + 12, first + 112 + 12]; });
        const captures = VantrelViewer.page.captures;
        const perSecond = 10000;
        const began = performance.now();
        let sent = 0;
        let busy = 0;
        const busyLate = [];
        const intervals = [];
        let lastFrame = performance.now();
        const frame = (now) => {
          if (now - began > 31000) intervals.push(now - lastFrame);
          lastFrame = now;
          if (now - began < 36000) requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
        const feed = () => {
          const now = performance.now();
          const due = Math.floor(((now - began) / 1000) * perSecond);
          const t0 = performance.now();
          for (; sent < due; sent++) {
            const which = sent % templates.length;
            const message = templates[which].slice();
            const view = new DataView(message.buffer);
            const us = (sent / perSecond) * 1e6;
            for (const [k, offset] of starts[which].entries()) view.setFloat64(offset, us + [0, 1, 40][k], true);
            captures.applyBytes(message, 0);
          }
          const spent = performance.now() - t0;
          busy += spent;
          if (now - began > 31000) busyLate.push(spent);
          if (now - began < 36000) setTimeout(feed, 4);
          else {
            intervals.sort((a, b) => a - b);
            resolve({ sent, busyLateMs: busyLate.reduce((a, b) => a + b, 0), frames: intervals.length,
              median: intervals[Math.floor(intervals.length / 2)], p95: intervals[Math.floor(intervals.length * 0.95)],
              max: intervals[intervals.length - 1], trees: captures.current.timeline.treeCount, paint: VantrelViewer.page.timelineView.lastFrameMs });
          }
        };
        feed();
      }), templates);
      console.log(`   live, 10,000 trees a second for 36 s (${live.sent} trees; ${live.trees} kept in the 30 s window): the last 5 s ` +
        `took ${fixed(live.busyLateMs / 5)} ms a second to decode and store; frames ${live.frames}, interval median ${fixed(live.median)} ms, ` +
        `95th percentile ${fixed(live.p95)} ms, max ${fixed(live.max)} ms; the latest timeline paint ${fixed(live.paint)} ms`);
    } finally {
      await context.close();
      fs.rmSync(scratch, { recursive: true, force: true });
    }
  }
}

if (wanted('big')) {
  console.log('\n5. Headless chromium: a recording of millions of samples written by the library');
  const chromiumPath = findChromium();
  const generator = process.env.VIEWER_BENCH_GENERATOR ?? path.resolve(here, '../../build/tests/web/web_generate_recording');
  const samples = Number(process.env.VIEWER_BENCH_SAMPLES ?? 18e6);
  if (!chromiumPath || !fs.existsSync(generator)) {
    console.log(`   skipped: ${chromiumPath ? `no generator at ${generator} (VIEWER_BENCH_GENERATOR)` : 'no chromium on PATH'}`);
  } else {
    const { generateRecording } = await import('../../tests/web/support/generated_recording.mjs');
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-viewer-big-'));
    try {
      const made = await generateRecording(generator, path.join(scratch, 'recording'), samples, { timeoutMs: 600000 });
      console.log(`   ${made.samples} samples closed, ${fixed(made.bytes / 2 ** 20, 0)} MiB: ${made.path}`);
      const pages = [['new', path.resolve(here, '../../web')]];
      if (process.env.VIEWER_BENCH_BEFORE) pages.unshift(['before', path.resolve(process.env.VIEWER_BENCH_BEFORE)]);
      const rounds = Number(process.env.VIEWER_BENCH_ROUNDS ?? 1);
      for (let round = 0; round < rounds; round++) {
        for (const [label, folder] of pages) console.log(`   ${label}: ${await measureBig(chromiumPath, folder, made.path, scratch)}`);
      }
    } finally {
      fs.rmSync(scratch, { recursive: true, force: true });
    }
  }
}

/* Opens `file` in a fresh browser on the page in `folder` and returns a line of figures. */
async function measureBig(chromiumPath, folder, file, scratch) {
  const profile = fs.mkdtempSync(path.join(scratch, 'profile-'));
  const context = await launchChromium(chromiumPath, profile, { timeout: 60000 });
  try {
    const page = context.pages()[0] ?? await context.newPage();
    await page.goto(`${pathToFileURL(path.join(folder, 'index.html'))}?connect=0`);
    // The renderers are the browser's children started with --type=renderer; the browser is the process whose
    // command line names this profile folder.
    const processes = () => fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).map((pid) => {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        return { pid, parent: stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1], command: fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8') };
      } catch {
        return null;
      }
    }).filter(Boolean);
    const renderer = async () => {
      const all = processes();
      const family = new Set(all.filter((p) => p.command.includes(profile)).map((p) => p.pid));
      for (let grew = true; grew;) {
        grew = false;
        for (const p of all) if (!family.has(p.pid) && family.has(p.parent)) { family.add(p.pid); grew = true; }
      }
      let rss = 0;
      let peak = 0;
      for (const p of all.filter((q) => family.has(q.pid) && q.command.includes('--type=renderer'))) {
        try {
          const status = fs.readFileSync(`/proc/${p.pid}/status`, 'utf8');
          rss = Math.max(rss, Number(/VmRSS:\s+(\d+)/.exec(status)[1]) * 1024);
          peak = Math.max(peak, Number(/VmHWM:\s+(\d+)/.exec(status)[1]) * 1024);
        } catch { /* gone */ }
      }
      return { rss, peak };
    };
    const name = path.basename(file);
    const started = Date.now();
    await page.setInputFiles('#recording-input', file);
    // The first picture: the recording is the page's session and its timeline has painted some of it.
    await page.waitForFunction(() => {
      const current = VantrelViewer.page.current;
      return current.kind === 'recording' && current.timeline.sampleCount > 0 &&
        VantrelViewer.page.timelineView.drawn.version === current.timeline.version;
    }, null, { timeout: 600000, polling: 10 });
    const firstMs = Date.now() - started;
    await page.waitForFunction((shown) => document.getElementById('source-name').textContent === `recording: ${shown}`, name,
      { timeout: 600000, polling: 20 });
    const loadedMs = Date.now() - started;
    const memory = await renderer();
    const kept = await page.evaluate(() => ({ samples: VantrelViewer.page.current.timeline.sampleCount,
      heap: performance.memory?.usedJSHeapSize ?? 0 }));
    const paint = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() =>
      resolve(VantrelViewer.page.timelineView.lastFrameMs + VantrelViewer.page.frameView.lastFrameMs)))));
    const box = await page.locator('#timeline').boundingBox();
    const times = { wheel: [], keys: [], pan: [] };
    await page.mouse.move(box.x + box.width / 2, box.y + 100);
    await paint();
    for (let i = 0; i < 24; i++) {
      await page.mouse.wheel(0, i < 12 ? -480 : 480);
      times.wheel.push(await paint());
    }
    await page.click('#fit');
    await page.mouse.move(box.x + box.width / 2, box.y + 100);
    const hasKeys = await page.evaluate(() => Boolean(VantrelViewer.keyboard));
    for (let i = 0; hasKeys && i < 16; i++) {
      await page.keyboard.press(i < 8 ? 'w' : 's');
      times.keys.push(await paint());
    }
    for (let i = 0; i < 6; i++) {
      await page.mouse.wheel(0, -480);
      await paint();
    }
    for (let i = 0; i < 20; i++) {
      await page.mouse.move(box.x + box.width / 2, box.y + 100);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2 + 80, box.y + 100, { steps: 2 });
      await page.mouse.up();
      times.pan.push(await paint());
    }
    await page.click('#fit');
    // Find, the statistics of the whole view and the flame graph of the whole capture.
    const findStarted = Date.now();
    await page.click('.tab[data-tab="find-tab"]');
    await page.fill('#find-input', 'Decompress');
    await page.waitForFunction(() => /\d/.test(document.getElementById('find-summary').textContent) &&
      document.querySelectorAll('#find-body tr').length > 0, null, { timeout: 600000, polling: 20 });
    const findMs = Date.now() - findStarted;
    const afterFind = await renderer();
    const statsStarted = Date.now();
    await page.click('.tab[data-tab="stats-tab"]');
    await page.waitForFunction(() => [...document.querySelectorAll('#stats-body td.name')].some((cell) => cell.textContent === 'Decompress'),
      null, { timeout: 600000, polling: 20 });
    const statsMs = Date.now() - statsStarted;
    const afterStats = await renderer();
    let flame = 'no flame graph';
    if (await page.evaluate(() => Boolean(VantrelViewer.page.flameView))) {
      const flameStarted = Date.now();
      await page.click('.tab[data-tab="flame-tab"]');
      await page.selectOption('#flame-scope', 'all');
      await page.waitForFunction(() => { const f = VantrelViewer.page.flameView; return f.steps === null && f.paths && f.paths.count > 1 && f.key.includes('all'); },
        null, { timeout: 600000, polling: 20 });
      flame = `flame graph of all ${Date.now() - flameStarted} ms (${await page.evaluate(() => VantrelViewer.page.flameView.paths.samples)} samples)`;
    }
    const after = await renderer();
    const mib = (bytes) => fixed(bytes / 2 ** 20, 0);
    const stat = (values) => (values.length ? `median ${fixed(median(values))} ms, max ${fixed(Math.max(...values))} ms` : 'n/a');
    return `first picture ${firstMs} ms, all loaded ${loadedMs} ms, ${kept.samples} samples kept; renderer ${fixed(memory.rss / 2 ** 20, 0)} MiB ` +
      `resident after loading (peak ${mib(memory.peak)} MiB, JS heap ${mib(kept.heap)} MiB), after Find ${mib(afterFind.rss)} MiB ` +
      `(peak ${mib(afterFind.peak)}), after the statistics ${mib(afterStats.rss)} MiB (peak ${mib(afterStats.peak)}), at the end ${mib(after.rss)} MiB ` +
      `(peak ${mib(after.peak)}); ` +
      `paints: wheel zoom ${stat(times.wheel)}, keyboard zoom ${stat(times.keys)}, pan ${stat(times.pan)}; Find ${findMs} ms, statistics ${statsMs} ms, ${flame}`;
  } finally {
    await context.close();
  }
}
