// The viewer's analysis views end to end in headless chromium (Debian's, driven by playwright-core): the flame graph,
// the comparison of two captures, the plots of numeric properties and the keyboard, first against a live
// application and its recording, then against recordings the library itself wrote (web_generate_recording, named
// by VIEWER_E2E_GENERATOR; VIEWER_E2E_SAMPLES sets the size, a million samples by default). The checks: the flame
// graph adds up the selection (every sample of a whole capture, one tree for a frame), a click zooms into a path and
// lists its callers and callees, a click on one of those lists its own; the comparison lists each name's calls,
// mean, median and 99th percentile in both captures with the change, and overlays the two histograms of a clicked
// name; the plots sit under the threads on the timeline's time axis and say a value on hover; W/S zoom and A/D pan
// around the same anchor the wheel uses, keys typed into a field do nothing, N and B select the next and previous
// slow frame. Screenshots of each go to VIEWER_E2E_ARTEFACTS.
//
// The application is ../support/fake_application.mjs unless VIEWER_E2E_APPLICATION names another with its
// interface (../support/demo_application.mjs runs the real demo). Run directly with node: it exits 77, which ctest
// reports as skipped, when chromium is missing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { findChromium } from '../support/chromium.mjs';
import { generateRecording } from '../support/generated_recording.mjs';
import { openViewerPage } from '../support/viewer_page.mjs';

const SKIP = 77;
const WAIT_MS = 20000;
const GENERATED_SAMPLES = Number(process.env.VIEWER_E2E_SAMPLES ?? 1e6);

const chromiumPath = findChromium();
if (!chromiumPath) {
  console.log('SKIPPED: the viewer\'s browser test needs Debian\'s chromium on PATH (scripts/setup.sh installs it).');
  process.exit(SKIP);
}
const generator = process.env.VIEWER_E2E_GENERATOR;
if (!generator || !fs.existsSync(generator)) {
  console.error('VIEWER_E2E_GENERATOR must name the built web_generate_recording program');
  process.exit(1);
}

let application;
let page;
let scratch;
let pageErrors;
let screenshot;
let waitFor;
let viewerPage;

before(async () => {
  viewerPage = await openViewerPage({ chromiumPath, name: 'views', waitMs: WAIT_MS });
  ({ application, page, scratch, pageErrors, screenshot, waitFor } = viewerPage);
});

after(async () => {
  await viewerPage?.close();
});

const text = (selector) => page.locator(selector).innerText();
const view = (name) => page.evaluate((key) => {
  const { viewStart, viewSpan, selected } = VantrelViewer.page.timelineView;
  return key === 'timeline' ? { viewStart, viewSpan, selected: selected && { start: selected.tree.start, end: selected.tree.end, index: selected.index } } : null;
}, name);

async function openRecording(file) {
  await page.setInputFiles('#recording-input', file);
  await waitFor(`the recording ${path.basename(file)}`, (name) => document.getElementById('source-name').textContent === `recording: ${name}`,
    path.basename(file));
}

/* In the page: pixels of the canvas `id` that are not background: a canvas with something drawn on it. */
function countDrawnPixels(id) {
  const canvas = document.getElementById(id);
  if (canvas.width === 0 || canvas.height === 0) return 0;
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let count = 0;
  for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 0 && Math.max(data[i], data[i + 1], data[i + 2]) > 90) count++;
  return count;
}
const drawnPixels = (canvasId) => page.evaluate(countDrawnPixels, canvasId);

/* The page y of the middle of the plot row of the property named `name`, scrolled into the strip's view. */
function plotRowMiddle(name) {
  return page.evaluate((wanted) => {
    const label = [...document.querySelectorAll('#plot-labels .plot-name')].find((l) => l.textContent.endsWith(wanted));
    label.scrollIntoView({ block: 'nearest' });
    const rect = label.getBoundingClientRect();
    return rect.top + rect.height / 2;
  }, name);
}

/* Waits for the flame graph to finish adding up what it shows. */
async function flameGraphReady() {
  await waitFor('the flame graph\'s sums', () => {
    const flame = VantrelViewer.page.flameView;
    return flame.steps === null && flame.paths !== null && flame.paths.count > 1 && flame.boxes.length > 4;
  });
}

/* Page coordinates of the flame graph box of the path whose names are `names` from the top level down. */
function flameBox(names) {
  return page.evaluate((wanted) => {
    const flame = VantrelViewer.page.flameView;
    const paths = flame.paths;
    const rect = flame.canvas.getBoundingClientRect();
    for (let i = 0; i < flame.boxes.length; i += 4) {
      const node = flame.boxes[i + 3];
      const chain = paths.pathTo(node).map((n) => flame.name(paths.hash[n]));
      if (chain.join('/') === wanted.join('/')) {
        return { x: rect.left + flame.boxes[i] + Math.min(flame.boxes[i + 2] / 2, 20), y: rect.top + flame.boxes[i + 1] + 9, node };
      }
    }
    return null;
  }, names);
}

async function checkFlameGraphZoom(frameName) {
  const box = await flameBox([frameName]);
  assert.ok(box, `a box for ${frameName} at the top level`);
  await page.mouse.click(box.x, box.y);
  await waitFor('the zoom into the path', ([node, name]) => VantrelViewer.page.flameView.zoom === node &&
    document.getElementById('flame-caption').textContent.includes(`zoomed into ${name}`), [box.node, frameName]);
  assert.match(await text('#flame-neighbours-title'), new RegExp(`^${frameName}: `));
  const callers = await page.$$eval('#flame-callers td.name', (cells) => cells.map((c) => c.textContent));
  assert.ok(callers.includes('(top level)'), `a top-level name has the top level among its callers: ${callers}`);
  const callees = await page.$$eval('#flame-callees td.name', (cells) => cells.map((c) => c.textContent));
  assert.ok(callees.length > 0, 'and callees');
  // Under the zoomed path the boxes take the whole width: the widest child is drawn from the left edge.
  const widths = await page.evaluate(() => {
    const flame = VantrelViewer.page.flameView;
    const children = flame.paths.childrenOf(flame.zoom);
    return { zoomTotal: flame.paths.total[flame.zoom], childTotal: children.reduce((sum, n) => sum + flame.paths.total[n], 0) };
  });
  assert.ok(widths.childTotal <= widths.zoomTotal * 1.0001 + 1, 'children never add up to more than their parent');
  // A callee's row lists that name's own callers, among them the name it was reached from.
  await page.click('#flame-callees tr:first-child');
  await waitFor('the callee\'s callers', (name) => [...document.querySelectorAll('#flame-callers td.name')].some((c) => c.textContent === name), frameName);
  return callees;
}

test('live: the flame graph adds up the range shown; a click zooms into a path and lists its callers and callees', async () => {
  await waitFor('the connected state', () => document.getElementById('connection-state').dataset.state === 'connected');
  await waitFor('samples', () => VantrelViewer.page.current.timeline.sampleCount > 100);
  await page.click('.tab[data-tab="flame-tab"]');
  await flameGraphReady();
  assert.ok(await drawnPixels('flame-graph') > 1000, 'the flame graph draws boxes');
  await page.click('#pause');
  // Paused, the range shown stands still: the sums to click in are those of that range, once they are built.
  await waitFor('the flame graph\'s sums of the paused range', () => {
    const { flameView: flame, timelineView: view } = VantrelViewer.page;
    return flame.steps === null && flame.key.endsWith(`\u0002${view.viewStart}\u0002${view.viewStart + view.viewSpan}`);
  });
  await flameGraphReady();
  await checkFlameGraphZoom(application.expected.frameName);
  await screenshot('flame-graph-live');
  await page.click('#flame-reset');
  await waitFor('the zoom back out', () => VantrelViewer.page.flameView.zoom === 0);

  // One thread: only its trees count.
  const all = await page.evaluate(() => VantrelViewer.page.flameView.paths.samples);
  await page.selectOption('#flame-thread', application.expected.threadNames[0]);
  await waitFor('one thread\'s sums', (total) => {
    const flame = VantrelViewer.page.flameView;
    return flame.steps === null && flame.paths && flame.paths.samples < total;
  }, all);
  await page.selectOption('#flame-thread', { index: 0 });
  await page.click('#pause');
  assert.deepEqual(pageErrors, []);
});

test('live: numeric properties are plotted under the threads on the timeline\'s axis; hovering says a value', async () => {
  const name = application.expected.propertyName;
  await waitFor('a plot of the property', (wanted) =>
    [...document.querySelectorAll('#plot-labels .plot-name')].some((label) => label.textContent.endsWith(wanted)), name);
  assert.ok(!(await page.locator('#plot-strip').isHidden()));
  const geometry = await page.evaluate(() => ({
    plots: document.getElementById('plots').getBoundingClientRect().toJSON(),
    timeline: document.getElementById('timeline').getBoundingClientRect().toJSON(),
  }));
  assert.equal(Math.round(geometry.plots.left), Math.round(geometry.timeline.left), 'the plots start where the timeline does');
  assert.equal(Math.round(geometry.plots.width), Math.round(geometry.timeline.width), 'and are as wide: one time axis');
  assert.ok(geometry.plots.top >= geometry.timeline.top, 'under the threads');
  // Live values keep arriving: the lines are waited for themselves.
  await waitFor('the plots to draw lines (over 50 pixels)', `(${countDrawnPixels})('plots') > 50`);
  await page.click('#pause');
  const y = await plotRowMiddle(name);
  await page.mouse.move(geometry.plots.left + geometry.plots.width * 0.9, y);
  await waitFor('the plot\'s tooltip', () => !document.getElementById('tooltip').hidden);
  const tooltip = await text('#tooltip');
  assert.ok(tooltip.split('\n')[0].endsWith(name), tooltip);
  assert.match(tooltip, /\nvalue: -?[\d.e+-]+\nat [\d.]+ (ns|µs|ms|s)$/);
  await screenshot('plots-live');
  await page.click('#pause');
});

test('live: W and S zoom, A and D pan, 0 shows all; keys typed into a field are the field\'s', async () => {
  await page.click('#pause');
  await page.mouse.move(5, 5);
  const start = await view('timeline');
  await page.keyboard.press('w');
  const zoomedIn = await view('timeline');
  assert.ok(Math.abs(zoomedIn.viewSpan - start.viewSpan / 1.5) < 1e-6 * start.viewSpan, 'W zooms in by 1.5');
  // Around the middle of the view when the pointer is elsewhere: the middle stays where it was.
  const middle = (v) => v.viewStart + v.viewSpan / 2;
  assert.ok(Math.abs(middle(zoomedIn) - middle(start)) < 1e-6 * start.viewSpan);
  await page.keyboard.press('s');
  assert.ok(Math.abs((await view('timeline')).viewSpan - start.viewSpan) < 1e-6 * start.viewSpan, 'S zooms back out');
  const beforePan = await view('timeline');
  await page.keyboard.press('d');
  const panned = await view('timeline');
  assert.ok(Math.abs(panned.viewStart - beforePan.viewStart - 0.1 * beforePan.viewSpan) < 1e-6 * beforePan.viewSpan, 'D pans a tenth right');
  await page.keyboard.press('Shift+ArrowLeft');
  const back = await view('timeline');
  assert.ok(Math.abs(back.viewStart - panned.viewStart + 0.5 * panned.viewSpan) < 1e-6 * panned.viewSpan, 'Shift+← pans half left');
  await page.click('.tab[data-tab="find-tab"]');
  await page.click('#find-input');
  await page.keyboard.type('ws');
  assert.equal((await view('timeline')).viewSpan, back.viewSpan, 'typing a name does not zoom');
  await page.fill('#find-input', '');
  await page.locator('#find-input').blur();
  await page.keyboard.press('0');
  const fitted = await view('timeline');
  const stored = await page.evaluate(() => ({ start: VantrelViewer.page.current.timeline.start, end: VantrelViewer.page.current.timeline.end }));
  // Paused live data keeps arriving: the end may have moved on a little since.
  assert.ok(fitted.viewStart <= stored.start && fitted.viewStart + fitted.viewSpan >= stored.end - 0.2e6, '0 shows everything');
  await page.click('#pause');
});

test('recording against live: the comparison lists calls, mean, median and p99 per name with the change; N finds its slow frame', async () => {
  const recording = await application.makeRecording(scratch);
  await openRecording(recording.path);
  await page.click('.tab[data-tab="compare-tab"]');
  await waitFor('the comparison', () => document.querySelectorAll('#compare-body tr').length > 3);
  const choice = await page.evaluate(() => [document.getElementById('compare-first'), document.getElementById('compare-second')]
    .map((select) => select.selectedOptions[0].textContent));
  assert.match(choice[0], /live$/, 'the live capture first');
  assert.match(choice[1], /^recording \d+: /, 'the recording second');
  const rows = await page.$$eval('#compare-body tr', (all) => all.map((row) => [...row.cells].map((cell) => cell.textContent)));
  for (const name of recording.expected.sampleNames) {
    const row = rows.find((cells) => cells[0] === name);
    assert.ok(row, `a row for ${name}`);
    assert.match(row[1], /^\d+$/);
    assert.match(row[2], /^\d+$/);
    for (const column of [3, 4, 6, 7, 9, 10]) assert.match(row[column], /^[\d.]+ (ns|µs|ms|s)$/, `${name}: ${row}`);
    for (const column of [5, 8, 11]) assert.match(row[column], /^([+-]?[\d.]+ %)?$/, `${name}: ${row}`);
  }
  const wanted = recording.expected.findName;
  await page.click(`#compare-body tr:nth-child(${rows.findIndex((cells) => cells[0] === wanted) + 1})`);
  await waitFor('the overlaid histograms', (name) => document.getElementById('compare-histogram-caption').textContent.startsWith(`${name}:`), wanted);
  assert.ok(await drawnPixels('compare-histogram') > 100, 'the histograms are drawn');
  await screenshot('compare-live');

  // The keyboard's slow frames in the application's own recording: the demo's has a hitch in its first half
  // second; N selects each slow frame there is, in time order, and nothing when there is none.
  await page.click('#fit');
  await page.locator('#fit').blur();
  const slow = await page.evaluate(() => {
    VantrelViewer.page.timelineView.selected = null;
    const frames = VantrelViewer.page.frameView.frames;
    return [...frames.starts].filter((start, i) => frames.lengths[i] > VantrelViewer.FrameView.SLOW_FRAME_US);
  });
  await page.evaluate(() => { const v = VantrelViewer.page.timelineView; v.viewStart = VantrelViewer.page.current.timeline.start - v.viewSpan; });
  await page.keyboard.press('n');
  const picked = (await view('timeline')).selected;
  if (slow.length === 0) assert.equal(picked, null);
  else assert.equal(picked.start, slow[0], `the first slow frame of ${slow.length}`);
  if (process.env.VIEWER_E2E_APPLICATION?.includes('demo')) assert.ok(slow.length > 0, 'the demo\'s recording holds its hitch');
  await page.click('#back-to-live');
  assert.deepEqual(pageErrors, []);
});

let generated;
let smaller;

test(`generated recording: ${GENERATED_SAMPLES} samples open; the flame graph adds up all of them, or one frame`, async () => {
  generated = await generateRecording(generator, path.join(scratch, 'large'), GENERATED_SAMPLES);
  assert.ok(generated.samples >= GENERATED_SAMPLES);
  const started = Date.now();
  await openRecording(generated.path);
  const openMs = Date.now() - started;
  const stored = await page.evaluate(() => VantrelViewer.page.current.timeline.sampleCount);
  // The library's own samples (its worker's, on a thread hidden at first) come on top of the program's.
  assert.ok(stored >= generated.samples, `${stored} samples stored of ${generated.samples} closed`);
  await page.click('.tab[data-tab="flame-tab"]');
  await page.selectOption('#flame-scope', 'all');
  const began = Date.now();
  await flameGraphReady();
  const flameMs = Date.now() - began;
  const visible = await page.evaluate(() => VantrelViewer.page.current.timeline.threads.filter((t) => t.visible).reduce((sum, t) => sum + t.sampleCount, 0));
  assert.ok(visible >= generated.samples * 0.99);
  assert.equal(await page.evaluate(() => VantrelViewer.page.flameView.paths.samples), visible, 'every sample of the visible threads');
  const callees = await checkFlameGraphZoom('Frame');
  assert.deepEqual([...callees].sort(), ['Render', 'Update']);
  await screenshot('flame-graph-generated');
  await page.click('#flame-reset');

  // The selected frame: one tree.
  await page.selectOption('#flame-scope', 'frame');
  await page.evaluate(() => {
    const frames = VantrelViewer.page.frameView.frames;
    VantrelViewer.page.timelineView.selectSample({ tree: frames.trees[frames.slowest], index: 0 });
  });
  await waitFor('one frame\'s sums', () => VantrelViewer.page.flameView.paths?.trees === 1 && VantrelViewer.page.flameView.steps === null);
  assert.equal(await page.evaluate(() => VantrelViewer.page.flameView.paths.samples), 7);
  assert.match(await text('#flame-caption'), /^the frame at /);
  await screenshot('flame-graph-frame');
  await page.selectOption('#flame-scope', 'range');
  console.log(`generated recording: ${generated.bytes} bytes, ${stored} samples opened in ${openMs} ms; the flame graph of all of it took ${flameMs} ms (figures, not pass marks)`);
});

test('generated recording: N and B select the next and previous slow frame', async () => {
  await page.click('#fit');
  await page.locator('#fit').blur();
  const slow = await page.evaluate(() => {
    const frames = VantrelViewer.page.frameView.frames;
    const starts = [];
    for (let i = 0; i < frames.trees.length; i++) if (frames.lengths[i] > VantrelViewer.FrameView.SLOW_FRAME_US) starts.push(frames.starts[i]);
    return starts;
  });
  assert.ok(slow.length >= 2, `the generator's slow frames: ${slow.length}`);
  // From before the first frame, nothing selected: N starts at the beginning.
  await page.evaluate(() => {
    const v = VantrelViewer.page.timelineView;
    v.selected = null;
    v.viewStart = VantrelViewer.page.current.timeline.start - v.viewSpan;
    v.dirty = true;
  });
  const seen = [];
  for (let i = 0; i < slow.length; i++) {
    await page.keyboard.press('n');
    const selected = (await view('timeline')).selected;
    seen.push(selected.start);
    assert.ok(selected.end - selected.start > 16667, 'a slow frame');
  }
  assert.deepEqual(seen, slow, 'N visits every slow frame in time order');
  const last = (await view('timeline'));
  assert.ok(last.viewStart <= last.selected.start && last.selected.end <= last.viewStart + last.viewSpan, 'and shows it');
  await page.keyboard.press('n');
  assert.equal((await view('timeline')).selected.start, slow[slow.length - 1], 'past the last one N stays');
  await page.keyboard.press('b');
  assert.equal((await view('timeline')).selected.start, slow[slow.length - 2], 'B goes back one');
  await screenshot('slow-frame-keyboard');
});

test('generated recording: its properties are plotted; hovering says the value', async () => {
  await page.click('#fit');
  await waitFor('the generated plots', () => {
    const labels = [...document.querySelectorAll('#plot-labels .plot-name')].map((label) => label.textContent);
    return labels.includes('Generator › Frame time (us)') && labels.includes('Generator › Draws');
  });
  const box = await page.locator('#plots').boundingBox();
  await page.mouse.move(box.x + box.width / 2, await plotRowMiddle('Draws'));
  await waitFor('the plot\'s tooltip', () => /^Generator › Draws\nvalue: \d+\n/.test(document.getElementById('tooltip').innerText));
  const value = Number(/value: (\d+)/.exec(await text('#tooltip'))[1]);
  assert.ok(value >= 8 && value < 32, `a draw count the generator set: ${value}`);
  await screenshot('plots-generated');
});

test('two generated recordings compared: per name, calls, mean, median and p99 side by side, histograms overlaid', async () => {
  smaller = await generateRecording(generator, path.join(scratch, 'smaller'), Math.round(GENERATED_SAMPLES / 4));
  await openRecording(smaller.path);
  await page.click('.tab[data-tab="compare-tab"]');
  await waitFor('the comparison of the two latest recordings', (name) =>
    document.getElementById('compare-second').selectedOptions[0]?.textContent.endsWith(name) &&
    document.querySelectorAll('#compare-body tr').length > 10, path.basename(smaller.path));
  const choice = await page.evaluate(() => [document.getElementById('compare-first'), document.getElementById('compare-second')]
    .map((select) => select.selectedOptions[0].textContent));
  assert.deepEqual(choice.map((c) => c.replace(/^recording \d+: /, '')), [path.basename(generated.path), path.basename(smaller.path)]);
  // The measures the page shows are those of every sample of each recording, merged calls counted one by one.
  const expected = await page.evaluate(() => {
    const [first, second] = VantrelViewer.page.recordings;
    const { SampleFields: F, SampleTimes: T } = VantrelViewer.protocol;
    const measure = (session) => {
      let calls = 0;
      let total = 0;
      for (const thread of session.timeline.threads) {
        for (const tree of thread.trees) {
          for (let i = 0; i < tree.count; i++) {
            if (session.names.label(tree.fields[i * F.STRIDE + F.NAME]) !== 'DrawBatch') continue;
            calls += tree.fields[i * F.STRIDE + F.CALLS];
            total += tree.times[i * T.STRIDE + T.LENGTH];
          }
        }
      }
      return { calls, mean: total / calls };
    };
    return [measure(first), measure(second)];
  });
  const rows = await page.$$eval('#compare-body tr', (all) => all.map((row) => [...row.cells].map((cell) => cell.textContent)));
  const draw = rows.find((cells) => cells[0] === 'DrawBatch');
  assert.deepEqual([Number(draw[1]), Number(draw[2])], [expected[0].calls, expected[1].calls]);
  assert.ok(expected[0].calls > expected[1].calls * 3, 'the first recording is four times the second');
  for (const name of ['Frame', 'Job', 'Decompress', 'PhysicsStep']) assert.ok(rows.some((cells) => cells[0] === name), name);
  await page.click(`#compare-body tr:nth-child(${rows.findIndex((cells) => cells[0] === 'Job') + 1})`);
  await waitFor('the overlaid histograms of Job', () => document.getElementById('compare-histogram-caption').textContent.startsWith('Job:'));
  assert.ok(await drawnPixels('compare-histogram') > 100);
  await screenshot('compare-generated');
  await page.click('#back-to-live');
  assert.deepEqual(pageErrors, []);
});
