// The hot merged child drawn as big as it is, in our viewer and in a viewer written by others. A recording of the
// hot-child program (tests/capture/hot_child.c: WorldHit, merged from 200 calls a frame, takes 95 % of each Frame)
// opens in the viewer (web/index.html) in Debian's chromium, headless, driven by playwright-core: zoomed out to the
// whole recording and zoomed in to one frame, WorldHit's lane is as full as its share of Frame's. Then speedscope's
// own web app (npm speedscope) opens each of the three exports, Chrome trace events, speedscope's format and pprof:
// no page error, no nesting warning, and its sandwich table shows WorldHit as one function with its share.
// Screenshots go to CAPTURE_E2E_ARTEFACTS (default: a folder under the system's temporary folder).
//
// Run directly with node (not `node --test`): it exits 77, which ctest reports as skipped, when chromium is missing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { WAIT_MS, exitUnlessChromium, launchBrowser, speedscopeUrl } from './browser.mjs';
import { capture, freePort, hotChildRecording, temporaryFolder } from './support.mjs';

exitUnlessChromium('the shares test');

const here = path.dirname(fileURLToPath(import.meta.url));
const viewerPage = pathToFileURL(path.resolve(here, '../../web/index.html'));
const artefacts = process.env.CAPTURE_E2E_ARTEFACTS ?? path.join(os.tmpdir(), 'vantrel-capture-shares');
fs.mkdirSync(artefacts, { recursive: true });

const folder = temporaryFolder('shares');
let context;
let recording;
let statistics;

before(async () => {
  recording = await hotChildRecording(folder, { frames: 200 });
  const stats = await capture(['stats', '--json', recording]);
  assert.equal(stats.code, 0, stats.stderr);
  statistics = JSON.parse(stats.stdout);
  context = await launchBrowser(folder);
});

after(async () => {
  try {
    await context?.close();
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

const row = (thread, name) => statistics.threads.find((t) => t.name === thread).names.find((n) => n.name === name);

/* A page that records its errors and console lines. */
async function openPage(url) {
  const page = await context.newPage();
  const errors = [];
  const lines = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => lines.push(message.text()));
  // The importer speedscope chose, from its own console line, for waiting in the page.
  page.on('console', (message) => {
    if (message.text().startsWith('Importing as')) page.evaluate((text) => { window.importedAs = text; }, message.text()).catch(() => {});
  });
  await page.goto(url);
  return { page, errors, lines };
}

/* In the viewer: waits for its next animation frame, after which every view has drawn what changed before. */
async function nextFrame(page) {
  const seen = await page.evaluate(() => VantrelViewer.page.frames);
  await page.waitForFunction((count) => VantrelViewer.page.frames > count, seen, { timeout: WAIT_MS })
    .catch((failure) => { throw new Error(`the viewer drew no frame in ${WAIT_MS} ms`, { cause: failure }); });
}

/* In the viewer: how much of the Main row's lanes 0 (Frame), 1 (Trace) and 2 (WorldHit) is painted, in pixels. */
function paintedLanes() {
  const view = VantrelViewer.page.timelineView;
  const row = view.rows.find((r) => r.thread.name === 'Main');
  const canvas = view.canvas;
  const scale = canvas.width / canvas.getBoundingClientRect().width;
  const context = canvas.getContext('2d');
  return [0, 1, 2].map((level) => {
    const y = Math.round((row.top - view.scroller.scrollTop + 18 + level * 16 + 8) * scale);
    const data = context.getImageData(0, y, canvas.width, 1).data;
    let painted = 0;
    for (let i = 0; i < data.length; i += 4) if (Math.max(data[i], data[i + 1], data[i + 2]) > 100) painted++;
    return painted;
  });
}

test('the viewer draws the hot merged child as long as its share, zoomed out and zoomed in', async () => {
  const port = await freePort();  // nothing listens there: the page shows the recording alone
  const { page, errors } = await openPage(`${viewerPage.href}?host=127.0.0.1&port=${port}`);
  await page.setInputFiles('#recording-input', recording);
  await page.waitForFunction((name) => document.getElementById('source-name').textContent === `recording: ${name}`,
    path.basename(recording), { timeout: WAIT_MS });
  const share = row('Main', 'WorldHit').total / row('Main', 'Frame').total;
  assert.ok(share > 0.9, `WorldHit takes ${share} of Frame`);

  await page.click('#fit');
  await nextFrame(page);
  await page.screenshot({ path: path.join(artefacts, 'viewer-zoomed-out.png') });
  const out = await page.evaluate(paintedLanes);
  assert.ok(out[2] >= out[0] * (share - 0.05), `zoomed out, WorldHit's lane is ${out[2]} of Frame's ${out[0]} px`);

  // One frame, chosen as a click in the frame graph would: the timeline shows just it. Its own share is the one to
  // see (a frame that waited for the processor has more of other names).
  const frameShare = await page.evaluate(() => {
    const thread = VantrelViewer.page.current.timeline.threadsByName.get('Main');
    const tree = thread.tree(100);
    VantrelViewer.page.timelineView.selectSample({ tree, index: 0 });
    const { SampleFields: F, SampleTimes: T } = VantrelViewer.protocol;
    let hit = 0;
    for (let i = 0; i < tree.count; i++) {
      if (VantrelViewer.page.current.names.label(tree.fields[i * F.STRIDE + F.NAME]) === 'WorldHit') hit = tree.times[i * T.STRIDE + T.LENGTH];
    }
    return hit / tree.times[T.LENGTH];
  });
  await nextFrame(page);
  await page.screenshot({ path: path.join(artefacts, 'viewer-zoomed-in.png') });
  const near = await page.evaluate(paintedLanes);
  assert.ok(near[0] > 1000, `zoomed in, the frame fills the view (${near[0]} px)`);
  assert.ok(near[2] >= near[0] * (frameShare - 0.03), `zoomed in, WorldHit's lane is ${near[2]} of Frame's ${near[0]} px, ` +
    `its share ${frameShare}`);
  // Its tooltip says it stands for the total of its calls.
  const at = await page.evaluate(() => {
    const view = VantrelViewer.page.timelineView;
    const row = view.rows.find((r) => r.thread.name === 'Main');
    const rect = view.canvas.getBoundingClientRect();
    return { x: rect.left + rect.width / 2, y: rect.top + row.top - view.scroller.scrollTop + 18 + 2 * 16 + 8 };
  });
  await page.mouse.move(at.x, at.y);
  await page.waitForFunction(() => !document.getElementById('tooltip').hidden, null, { timeout: WAIT_MS });
  const tooltip = await page.locator('#tooltip').innerText();
  assert.match(tooltip, /^WorldHit ×200\n/);
  assert.match(tooltip, /drawn as a total/);
  await page.screenshot({ path: path.join(artefacts, 'viewer-zoomed-in-tooltip.png') });
  assert.deepEqual(errors, []);
  await page.close();
});

/* In the page: the rows of speedscope's sandwich table, { name, total percent }, from the page's text. */
function readSandwichRows() {
  const rows = [];
  const lines = document.body.innerText.split('\n').map((line) => line.trim());
  for (let i = 0; i + 2 < lines.length; i++) {
    // A row reads: total "815.95ms (95%)", self "…", then the name.
    const total = lines[i].match(/^[\d.]+\s*\S*s \(([\d.]+)%\)$/);
    const self = lines[i + 1].match(/^[\d.]+\s*\S*s \(([\d.]+)%\)$/);
    if (total && self) rows.push({ name: lines[i + 2], total: Number(total[1]) });
  }
  return rows;
}

/* Opens speedscope's sandwich view and reads its table once it shows rows. */
async function sandwichRows(page) {
  await page.getByText('Sandwich').click();
  await page.waitForFunction(`(${readSandwichRows})().length > 0`, null, { timeout: WAIT_MS })
    .catch((failure) => { throw new Error(`speedscope's sandwich table showed no rows in ${WAIT_MS} ms`, { cause: failure }); });
  return page.evaluate(readSandwichRows);
}

const EXPORTS = [
  { format: 'chrome', file: 'hot.json', importer: 'Importing as Trace Event Format profile' },
  { format: 'speedscope', file: 'hot.speedscope.json', importer: 'Importing as speedscope json file' },
  { format: 'pprof', file: 'hot.pb.gz', importer: 'Importing as protobuf encoded pprof file' },
];

for (const { format, file, importer } of EXPORTS) {
  test(`speedscope opens the ${format} export and shows WorldHit as one function with its share`, async () => {
    const output = path.join(folder, file);
    const exported = await capture(['export', '--format', format, recording, output]);
    assert.equal(exported.code, 0, exported.stderr);
    const { page, errors, lines } = await openPage(speedscopeUrl(folder, output, file));
    try {
      await page.waitForFunction((marker) => window.importedAs?.includes(marker), importer, { timeout: WAIT_MS });
      await page.waitForFunction(() => document.querySelector('canvas') && /Sandwich/.test(document.body.innerText),
        null, { timeout: WAIT_MS });
    } catch (failure) {
      await page.screenshot({ path: path.join(artefacts, `failed-speedscope-${format}.png`) });
      throw new Error(`speedscope did not show the ${format} export:\n${lines.join('\n')}`, { cause: failure });
    }
    // Speedscope paints its flame chart on an animation frame: two of them and it is on screen.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await page.screenshot({ path: path.join(artefacts, `speedscope-${format}-time-order.png`) });
    const rows = await sandwichRows(page);
    await page.screenshot({ path: path.join(artefacts, `speedscope-${format}-sandwich.png`) });
    const hits = rows.filter((r) => r.name === 'WorldHit');
    assert.equal(hits.length, 1, `one WorldHit row among ${JSON.stringify(rows)}`);
    // Trace events and speedscope's format hold a profile per thread, Main first: its weight is its frames'. A
    // pprof file is one profile of every thread's self time.
    const all = statistics.threads.flatMap((t) => t.names).reduce((sum, n) => sum + n.self, 0);
    const expected = 100 * (format === 'pprof' ? row('Main', 'WorldHit').self / all
      : row('Main', 'WorldHit').total / row('Main', 'Frame').total);
    assert.ok(Math.abs(hits[0].total - expected) <= 1.5, `WorldHit at ${hits[0].total} %, expected ${expected.toFixed(1)} %`);
    assert.deepEqual(errors, []);
    const warnings = lines.filter((line) => /Tried to|stack was empty|Maximum call stack/.test(line));
    assert.deepEqual(warnings, [], 'speedscope nests every event as exported');
    await page.close();
  });
}
