// The viewer end to end in a real browser: Debian's chromium, headless, driven by playwright-core, opens
// web/index.html from disk and connects to an application on a free loopback port. The checks: thread names
// appear in a stable order, the timeline canvas draws, names resolve, log lines arrive and are placed on the
// timeline, a console command reaches the application, property values update, hovering and selecting a sample
// work, a mostly idle thread is not drawn as a solid bar when zoomed out and hovering its pixels describes them,
// merged samples are marked, the frame graph zooms to a frame in one click, Find lists a name's instances with their
// statistics, per-thread statistics open Find (also for a row pressed as the table updates), pause keeps
// receiving, the wheel zooms around the pointer while following, bad messages are counted without stopping the
// stream, the viewer reconnects to a restarted application in a new capture and disconnects on request, a
// recording opens through the file picker and by drag and drop (the slowest frame of the demo's recording is one
// click away), a generated recording of 3 million samples opens (a click anywhere on a one-pixel frame bar selects
// that frame), and the page keeps drawing while thousands of samples a second stream in (figures printed).
// Screenshots go to VIEWER_E2E_ARTEFACTS (default: a folder under the system's temporary folder).
//
// The application is a fixture: by default the fake one in ../support/fake_application.mjs; set
// VIEWER_E2E_APPLICATION to the path of another module with the same startApplication() interface to run the same
// checks against it: ../support/demo_application.mjs starts the real demo (ctest's web_browser_demo). Checks that
// need restart() or sendRaw() are skipped for a fixture that lacks them.
//
// Run directly with node (not `node --test`): it exits 77, which ctest reports as skipped, when chromium is missing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as build from '../../support/messages.mjs';
import { writeLargeRecording, SLOW_FRAME } from '../support/large_recording.mjs';
import { findChromium } from '../support/chromium.mjs';
import { openViewerPage } from '../support/viewer_page.mjs';

const SKIP = 77;
const WAIT_MS = 15000;

const chromiumPath = findChromium();
if (!chromiumPath) {
  console.log('SKIPPED: the viewer\'s browser test needs Debian\'s chromium on PATH (scripts/setup.sh installs it).');
  process.exit(SKIP);
}

let application;
let page;
let scratch;
let pageErrors;
let screenshot;
let waitFor;
let nextFrame;
let newTrees;
let viewerPage;

before(async () => {
  viewerPage = await openViewerPage({ chromiumPath, name: 'viewer', waitMs: WAIT_MS });
  ({ application, page, scratch, pageErrors, screenshot, waitFor, nextFrame, newTrees } = viewerPage);
});

after(async () => {
  await viewerPage?.close();
});

const text = (selector) => page.locator(selector).innerText();

/* In the page: the frame graph has drawn the frames of the session on show, in more than `bars` bars. It redraws on
 * the next animation frame, so just after a switch it still holds the previous session's frames. */
function frameGraphShowsCurrentSession(bars) {
  const view = VantrelViewer.page.frameView;
  const thread = view.choice && VantrelViewer.page.current.timeline.threadsByName.get(view.choice.threadName);
  return Boolean(thread) && view.frames?.trees === thread.frameCache?.frames.trees && view.bars.length > bars;
}

/* In the page: pixels of the timeline canvas in the pale sample colours (each channel 153 to 255, never grey). */
function countSamplePixels() {
  const canvas = document.getElementById('timeline');
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let count = 0;
  for (let i = 0; i < data.length; i += 4) {
    const low = Math.min(data[i], data[i + 1], data[i + 2]);
    const high = Math.max(data[i], data[i + 1], data[i + 2]);
    if (low >= 140 && high - low >= 60) count++;
  }
  return count;
}
const samplePixels = () => page.evaluate(countSamplePixels);

async function threadNamesShown() {
  return page.locator('#thread-list .thread-name').allInnerTexts();
}

test('live: connects, shows the threads, draws the timeline and resolves names', async () => {
  await waitFor('the connected state', () => document.getElementById('connection-state').dataset.state === 'connected');
  await waitFor('every thread in the list', (names) => {
    const shown = [...document.querySelectorAll('#thread-list .thread-name')].map((e) => e.textContent);
    return names.every((name) => shown.includes(name));
  }, application.expected.threadNames);
  await waitFor('a PING', () => /last PING \d+\.\d s ago/.test(document.getElementById('ping-age').textContent));
  await waitFor('samples on the canvas', () => document.getElementById('timeline').width > 0);
  // Live trees keep arriving: the boxes are waited for themselves.
  await waitFor('the timeline to show sample boxes (over 2000 pixels)', `(${countSamplePixels})() > 2000`);

  await page.click('.tab[data-tab="stats-tab"]');
  await waitFor('sample names in the statistics', (names) => {
    const shown = [...document.querySelectorAll('#stats-body td.name')].map((e) => e.textContent);
    return names.every((name) => shown.includes(name));
  }, application.expected.sampleNames);
  await screenshot('live');
  assert.deepEqual(pageErrors, []);
});

test('live: the statistics sort by a clicked column', async () => {
  const column = (index) => page.$$eval(`#stats-body tr td:nth-child(${index})`, (cells) => cells.map((c) => c.textContent));
  await page.click('#stats-head th[data-key="name"]');
  await waitFor('sorting by name', () => document.querySelector('#stats-head th[data-key="name"]').classList.contains('sorted'));
  // Rows are redrawn as live trees arrive: wait for the order itself, then check it once more.
  const sortedBy = (index, numeric) => waitFor(`rows in column ${index}'s order`, ([index, numeric]) => {
    const cells = [...document.querySelectorAll(`#stats-body tr td:nth-child(${index})`)].map((c) => c.textContent);
    return cells.length > 1 && cells.every((cell, i) => i === 0 ||
      (numeric ? Number(cells[i - 1]) >= Number(cell) : cells[i - 1].localeCompare(cell) <= 0));
  }, [index, numeric]);
  await sortedBy(1, false);
  const names = await column(1);
  assert.deepEqual(names, [...names].sort((a, b) => a.localeCompare(b)));
  await page.click('#stats-head th[data-key="calls"]');
  await waitFor('sorting by calls', () => document.querySelector('#stats-head th[data-key="calls"]').classList.contains('sorted'));
  await sortedBy(3, true);
  const calls = (await column(3)).map(Number);
  assert.deepEqual(await page.$$eval('#stats-head th', (cells) => cells.map((c) => c.textContent)),
    ['Name', 'Samples', 'Calls', 'Total', 'Self', 'Mean / sample', 'Max / sample']);
  assert.deepEqual(calls, [...calls].sort((a, b) => b - a));
});

test('live: log lines arrive and a console command reaches the application', async () => {
  await waitFor('a log line', (pattern) => new RegExp(pattern).test(document.getElementById('log-list').textContent),
    application.expected.logPattern);
  await page.fill('#console-input', 'spawn enemies 12');
  await page.press('#console-input', 'Enter');
  await application.waitForConsoleInput('spawn enemies 12', WAIT_MS);
  await waitFor('the application\'s echo in the log', () =>
    document.getElementById('log-list').textContent.includes('spawn enemies 12'));
  await page.fill('#log-search', 'SPAWN');
  await waitFor('the search to keep only matching lines', () =>
    [...document.querySelectorAll('#log-list .log-text')].every((e) => e.textContent.toLowerCase().includes('spawn')));
  await page.fill('#log-search', '');
  await page.fill('#console-input', 'x'.repeat(1019));
  await page.press('#console-input', 'Enter');
  assert.match(await text('#console-status'), /too long/);
  assert.equal(application.consoleInputs.length, 1);
  await page.fill('#console-input', '');
});

test('live: property values update, changes light up, numeric ones get a chart', async () => {
  const valueOf = (name) => page.evaluate((wanted) => {
    const row = [...document.querySelectorAll('#property-body tr')].find((r) => r.querySelector('td.name').textContent.endsWith(wanted));
    return row ? row.querySelector('td.value').textContent : null;
  }, name);
  await waitFor('the property names', (name) =>
    [...document.querySelectorAll('#property-body td.name')].some((e) => e.textContent.endsWith(name)),
  application.expected.propertyName);
  const first = await valueOf(application.expected.propertyName);
  await waitFor('a new value', ([name, old]) => {
    const row = [...document.querySelectorAll('#property-body tr')].find((r) => r.querySelector('td.name').textContent.endsWith(name));
    return row && row.querySelector('td.value').textContent !== old;
  }, [application.expected.propertyName, first]);
  await waitFor('a highlighted change', () => document.querySelector('#property-body tr.changed') !== null);
  const charts = await page.$$eval('#property-body canvas.chart', (all) => all.length);
  assert.ok(charts >= 1);
  if (application.expected.propertyName === 'FrameCount') {
    // The fake application's signed 64-bit property is negative; its unknown type shows no value.
    assert.match(await valueOf('Balance'), /^-\d+$/);
    assert.equal(await valueOf('Level name'), '(type 12)');
    assert.equal(await valueOf('Paused'), 'false');
  }
  await screenshot('properties');
});

test('live: hovering shows a sample, a click selects its tree, pause holds the view', async () => {
  await page.click('#pause');
  assert.equal(await text('#pause'), 'Resume');
  const box = await page.locator('#timeline').boundingBox();
  // The first lane of the first thread lies just under the axis and the thread's header.
  let found = false;
  for (let x = box.x + box.width - 10; x > box.x + 20 && !found; x -= 7) {
    await page.mouse.move(x, box.y + 22 + 18 + 8);
    found = await page.locator('#tooltip').isVisible();
  }
  assert.ok(found, 'a tooltip appears over a sample');
  const tooltip = await text('#tooltip');
  assert.match(tooltip, /total: [\d.]+ (ns|µs|ms|s)\n/);
  assert.match(tooltip, /calls: \d+/);
  assert.match(tooltip, /recursion: \d+/);
  await screenshot('hover');
  await page.mouse.down();
  await page.mouse.up();
  await waitFor('the tree table', () => document.querySelectorAll('#tree-body tr').length >= 2);
  assert.ok(!(await page.locator('#tree-tab').isHidden()));
  assert.match(await text('#tree-caption'), /samples/);

  const before = await page.evaluate(() => VantrelViewer.page.timelineView.viewStart);
  await newTrees('new trees while paused');  // a following view would have moved on to them
  assert.equal(await page.evaluate(() => VantrelViewer.page.timelineView.viewStart), before, 'paused: the view stays');
  await page.mouse.move(box.x + box.width / 2, box.y + 60);
  await page.mouse.wheel(0, -600);
  await waitFor('the wheel to zoom in (a span under 5 s)', () => VantrelViewer.page.timelineView.viewSpan < 5e6);
  const beforeDrag = await page.evaluate(() => VantrelViewer.page.timelineView.viewStart);
  await page.mouse.move(box.x + box.width / 2, box.y + 60);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 200, box.y + 60, { steps: 5 });
  await page.mouse.up();
  const moved = await page.evaluate(() => VantrelViewer.page.timelineView.viewStart);
  assert.ok(moved < beforeDrag, 'dragging right shows earlier time');
  await screenshot('tree');
  await page.click('#pause');
  assert.equal(await text('#pause'), 'Pause');
});

/* Canvas geometry of a thread's lane: { top, x, width } in page pixels, for the mouse. */
function laneBox(threadName, level) {
  return page.evaluate(([name, lane]) => {
    const view = VantrelViewer.page.timelineView;
    const row = view.rows.find((r) => r.thread.name === name);
    const rect = view.canvas.getBoundingClientRect();
    return row && { top: rect.top + row.top - view.scroller.scrollTop + 18 + lane * 16, x: rect.left, width: rect.width };
  }, [threadName, level]);
}

/* Moves the pointer over the lane at `count` positions; the tooltips seen, in order. */
async function hoverAlong(box, count, left = 0, right = 1) {
  const seen = [];
  for (let i = 0; i < count; i++) {
    await page.mouse.move(box.x + box.width * (left + ((right - left) * (i + 0.5)) / count), box.top + 8);
    seen.push(await page.locator('#tooltip').isVisible() ? await text('#tooltip') : null);
  }
  return seen;
}

test('live: threads keep a stable order: a main thread first, then by name, the profiler\'s own last and hidden', async () => {
  const names = await threadNamesShown();
  const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
  const main = names.filter((name) => /^main$/i.test(name));
  const own = names.filter((name) => name === 'Vantrel');
  const rest = names.filter((name) => !/^main$/i.test(name) && name !== 'Vantrel').sort(collator.compare);
  assert.deepEqual(names, [...main, ...rest, ...own]);
  const shown = await page.evaluate(() => VantrelViewer.page.current.timeline.threads.map((t) => [t.name, t.visible]));
  for (const [name, visible] of shown) assert.equal(visible, name !== 'Vantrel', name);
  if (application.expected.profilerThread) assert.deepEqual(own, ['Vantrel'], 'the profiler\'s worker thread is listed');
});

test('live: pause keeps receiving; the wheel zooms around the pointer while following and stops following', async () => {
  await page.click('#pause');
  const before = await page.evaluate(() => ({ received: VantrelViewer.page.live.counts.samples, start: VantrelViewer.page.timelineView.viewStart }));
  await waitFor('samples received while paused', (received) => VantrelViewer.page.live.counts.samples > received, before.received);
  await nextFrame();
  const after = await page.evaluate(() => ({ received: VantrelViewer.page.live.counts.samples, start: VantrelViewer.page.timelineView.viewStart }));
  assert.ok(after.received > before.received, 'samples still arrive while paused');
  assert.equal(after.start, before.start, 'the view holds');
  // The caption is refreshed a few times a second.
  await waitFor('the caption to say "paused: still receiving"', () =>
    document.getElementById('timeline-caption').textContent.includes('paused: still receiving'));
  await page.click('#pause');
  await waitFor('following again', () => VantrelViewer.page.timelineView.follow);

  const box = await page.locator('#timeline').boundingBox();
  const x = box.width * 0.4;
  await page.mouse.move(box.x + x, box.y + 60);
  // The view moves on while following: the time under the pointer is read as the wheel event arrives.
  await page.evaluate(() => window.addEventListener('wheel', (event) => {
    window.timeUnderWheel = VantrelViewer.page.timelineView.timeAt(event.offsetX);
  }, { capture: true, once: true }));
  await page.mouse.wheel(0, -300);
  // The view zooms in the same dispatch of the event as the listener above reads the time.
  await waitFor('the wheel event', () => window.timeUnderWheel !== undefined);
  const anchor = await page.evaluate(() => window.timeUnderWheel);
  const zoomed = await page.evaluate((at) => {
    const view = VantrelViewer.page.timelineView;
    return { follow: view.follow, time: view.timeAt(at), span: view.viewSpan, paused: VantrelViewer.page.paused };
  }, x);
  assert.equal(zoomed.follow, false, 'the wheel stops following');
  assert.equal(zoomed.paused, true);
  assert.ok(Math.abs(zoomed.time - anchor) < zoomed.span * 0.01, `the time under the pointer stays (${anchor} -> ${zoomed.time})`);
  await page.click('#pause');
});

/* Waits until the frame graph, were it not holding, would have laid out new trees: they are stored, the live strip's
 * redraw interval (it lays out live trees at most that often) has passed since the call, and a frame has run since. */
async function stripDueAgain(what) {
  const since = await page.evaluate(() => ({ version: VantrelViewer.page.current.timeline.version, at: performance.now() }));
  await waitFor(what, ({ version, at }) => VantrelViewer.page.current.timeline.version > version &&
    performance.now() - at > VantrelViewer.FrameView.LIVE_REDRAW_MS, since);
  await nextFrame();
}

test('live: the frame graph shows the first thread\'s frames; a click on a bar zooms the timeline to that frame', async () => {
  await waitFor('frames in the frame graph', () => VantrelViewer.page.frameView.bars.length > 10);
  assert.equal(await page.inputValue('#frame-thread'), (await threadNamesShown())[0]);
  assert.equal(await page.locator('#frame-name option:checked').innerText(), application.expected.frameName);
  // Frames keep arriving, but with the pointer over the strip the bars stay where they are: the slowest bar is
  // found once, the pointer rests on the strip a while, and one click selects that frame.
  const strip = await page.locator('#frame-graph').boundingBox();
  await page.mouse.move(strip.x + 2, strip.y + 2);
  await waitFor('the pointer over the strip', () => VantrelViewer.page.frameView.pointerInside);
  await nextFrame();
  const slowestBar = () => {
    const view = VantrelViewer.page.frameView;
    const bar = view.bars.find((b) => b.frame === view.frames.slowest) ?? view.bars[view.bars.length - 1];
    const rect = view.canvas.getBoundingClientRect();
    return { x: rect.left + bar.x + Math.max(bar.width, 1) / 2, y: rect.bottom - 3, start: view.frames.trees[bar.frame].start,
      frames: view.frames.trees.length };
  };
  const pick = await page.evaluate(slowestBar);
  await stripDueAgain('new trees while the pointer rests');
  assert.deepEqual(await page.evaluate(slowestBar), pick, 'the strip holds still under the pointer');
  await page.mouse.click(pick.x, pick.y);
  const shown = await page.evaluate(() => {
    const view = VantrelViewer.page.timelineView;
    return { selected: view.selected?.tree.start, start: view.viewStart, end: view.viewStart + view.viewSpan, follow: view.follow };
  });
  assert.equal(shown.selected, pick.start, 'the frame is selected');
  assert.ok(shown.start <= pick.start && pick.start <= shown.end && !shown.follow, 'and shown');
  await waitFor('the frame\'s tree', (name) => document.getElementById('tree-caption').textContent.startsWith(name),
    application.expected.frameName);
  await screenshot('frame-graph');
});

test('live: paused, the frame graph holds still while frames arrive, and a click selects the bar under the pointer', async () => {
  await page.mouse.move(5, 5);  // off the strip: only the pause holds it
  // The click in the frame graph before stopped following, which pauses: resume and pause again, so that the
  // frames laid out are those of the moment of pausing.
  if (await text('#pause') === 'Resume') {
    const laidAt = await page.evaluate(() => VantrelViewer.page.frameView.drawnAt);
    await page.click('#pause');
    await waitFor('the frame graph laid out live again', (at) => VantrelViewer.page.frameView.drawnAt > at, laidAt);
  }
  await page.click('#pause');
  assert.equal(await text('#pause'), 'Resume');
  await nextFrame();
  const layout = () => {
    const view = VantrelViewer.page.frameView;
    const rect = view.canvas.getBoundingClientRect();
    const bars = view.bars.map((bar) => [bar.x, bar.width, view.frames.trees[bar.frame].start]);
    return { bars, left: rect.left, bottom: rect.bottom, received: VantrelViewer.page.live.counts.samples };
  };
  const before = await page.evaluate(layout);
  await stripDueAgain('new trees while paused');
  const after = await page.evaluate(layout);
  assert.ok(after.received > before.received, 'frames still arrive while paused');
  assert.deepEqual(after.bars, before.bars, 'every bar stays where it was, for the frame it was');
  // Several bars across the strip, each clicked where it is drawn, select their own frame.
  for (const k of [0, Math.floor(after.bars.length / 2), after.bars.length - 1]) {
    const [x, width, start] = after.bars[k];
    await page.mouse.click(after.left + x + Math.max(width, 1) / 2, after.bottom - 3);
    assert.equal(await page.evaluate(() => VantrelViewer.page.timelineView.selected?.tree.start), start, `bar ${k}`);
  }
  await screenshot('frame-graph-paused');
  await page.click('#pause');
});

test('live: Find lists the instances of a name, slowest first, with statistics; a click selects one', async () => {
  await page.click('.tab[data-tab="find-tab"]');
  await page.fill('#find-input', application.expected.findName);
  await waitFor('instances found', (name) => document.getElementById('find-caption').textContent.includes(` instances of ${name}`) &&
    document.querySelectorAll('#find-body tr').length > 0, application.expected.findName);
  assert.match(await text('#find-summary'), /^mean [\d.]+ (ns|µs|ms|s) · median [\d.]+ \S+ · 99th percentile [\d.]+ \S+ · max [\d.]+ \S+$/);
  assert.match(await text('#find-caption'), new RegExp(`^\\d+ instances of ${application.expected.findName}`));
  const durations = await page.$$eval('#find-body tr td:nth-child(3)', (cells) => cells.map((c) => c.textContent));
  const us = (t) => { const [v, u] = t.split(' '); return Number(v) * { ns: 1e-3, 'µs': 1, ms: 1e3, s: 1e6 }[u]; };
  for (let i = 1; i < durations.length; i++) assert.ok(us(durations[i - 1]) >= us(durations[i]) * 0.995, 'slowest first');
  await page.click('#find-body tr:first-child');
  const selected = await page.evaluate(() => {
    const { selected } = VantrelViewer.page.timelineView;
    const { SampleFields: F } = VantrelViewer.protocol;
    return selected && VantrelViewer.page.live.names.label(selected.tree.fields[selected.index * F.STRIDE + F.NAME]);
  });
  assert.equal(selected, application.expected.findName);
  await screenshot('find');
});

test('live: statistics per thread; a click on a row opens Find for that name', async () => {
  await page.click('.tab[data-tab="stats-tab"]');
  const thread = (await threadNamesShown())[0];
  await page.selectOption('#stats-thread', thread);
  await waitFor('the thread\'s statistics', (name) => document.getElementById('stats-caption').textContent.endsWith(`on ${name}`), thread);
  await page.click(`#stats-body td.name >> text="${application.expected.frameName}"`);
  await waitFor('Find for that name', () => !document.getElementById('find-tab').hidden);
  assert.equal(await page.inputValue('#find-input'), application.expected.frameName);
  await page.click('.tab[data-tab="stats-tab"]');
  await page.selectOption('#stats-thread', { index: 0 });
  // Every duration in the table reads the same way, and the last column is inside the panel.
  const cells = await page.$$eval('#stats-body td.number:not(:nth-child(2)):not(:nth-child(3))', (all) => all.map((c) => c.textContent));
  for (const cell of cells) assert.match(cell, /^-?\d+(\.\d+)? (ns|µs|ms|s)$/);
  const fits = await page.evaluate(() => {
    const panel = document.getElementById('samples-panel').getBoundingClientRect();
    const last = document.querySelector('#stats-head th:last-child').getBoundingClientRect();
    return last.right <= panel.right + 1;
  });
  assert.ok(fits, 'the statistics fit their panel');
  await screenshot('statistics');
});

/* Presses the statistics row of `name` and holds the button while the table is computed and shown twice more (and,
 * with `untilChanged`, until some number in it changed), then releases it on the same spot: the row is still the one
 * pressed, and Find opens for the name. */
async function clickStatsRowThroughUpdates(name, untilChanged) {
  await page.click('.tab[data-tab="stats-tab"]');
  const cell = page.locator(`#stats-body td.name >> text="${name}"`);
  await cell.waitFor({ timeout: WAIT_MS });
  const pressed = await cell.elementHandle();
  const box = await pressed.boundingBox();
  const before = await page.evaluate(() => ({ shows: VantrelViewer.page.statsView.shows,
    text: document.getElementById('stats-body').textContent }));
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await waitFor(`the statistics shown twice more${untilChanged ? ', with new numbers,' : ''} while the button is down`,
    ([seen, changed]) => VantrelViewer.page.statsView.shows >= seen.shows + 2 &&
      (!changed || document.getElementById('stats-body').textContent !== seen.text), [before, untilChanged]);
  assert.ok(await pressed.evaluate((element) => element.isConnected), 'the pressed row is still on the page');
  await page.mouse.up();
  await waitFor('Find for that name', () => !document.getElementById('find-tab').hidden);
  assert.equal(await page.inputValue('#find-input'), name);
}

test('live: a statistics row pressed while the table updates opens Find on release, with new numbers or the same', async () => {
  // Following the live session, the numbers change as the shown range moves on. Over the whole capture so far
  // (Fit, which pauses, then Resume) every name stays in the range, and by name the rows keep their order.
  const wasPaused = await text('#pause') === 'Resume';
  await page.click('#fit');
  if (await text('#pause') === 'Resume') await page.click('#pause');
  await page.click('.tab[data-tab="stats-tab"]');
  await page.click('#stats-head th[data-key="name"]');
  await clickStatsRowThroughUpdates(application.expected.frameName, true);
  await page.click('#pause');
  assert.equal(await text('#pause'), 'Resume');
  await clickStatsRowThroughUpdates(application.expected.frameName, false);
  if (!wasPaused) await page.click('#pause');
  assert.deepEqual(pageErrors, []);
});

test('live: a merged sample is marked ×N and its tooltip says how many calls it merged', async () => {
  await page.click('.tab[data-tab="find-tab"]');
  await page.fill('#find-input', application.expected.mergedName);
  await waitFor('merged instances', (name) => document.getElementById('find-caption').textContent.includes(` instances of ${name}`) &&
    document.querySelectorAll('#find-body tr').length > 0, application.expected.mergedName);
  await page.click('#find-body tr:first-child');
  await nextFrame();  // the timeline has drawn its rows at the selection
  const target = await page.evaluate(() => {
    const view = VantrelViewer.page.timelineView;
    const { tree, index } = view.selected;
    const { SampleFields: F } = VantrelViewer.protocol;
    const middle = (VantrelViewer.drawnStart(tree, index) + VantrelViewer.drawnEnd(tree, index)) / 2;
    return { fraction: (middle - view.viewStart) / view.viewSpan, thread: tree.threadName, level: tree.fields[index * F.STRIDE + F.LEVEL],
      calls: tree.fields[index * F.STRIDE + F.CALLS] };
  });
  assert.ok(target.calls > 1);
  const lane = await laneBox(target.thread, target.level);
  await page.mouse.move(lane.x + lane.width * target.fraction, lane.top + 8);
  await waitFor('the merged sample\'s tooltip', () => !document.getElementById('tooltip').hidden);
  const tooltip = await text('#tooltip');
  assert.match(tooltip, new RegExp(`^${application.expected.mergedName} ×${target.calls}\\n`));
  assert.match(tooltip, new RegExp(`${target.calls} calls merged into one sample: [\\d.]+ \\S+ in total`));
  await screenshot('merged');
});

test('live: zoomed out, a mostly idle thread is no solid bar and every pixel with samples describes them', async (t) => {
  const thread = application.expected.sparseThread;
  if (!thread) return t.skip('the application fixture has no mostly idle thread');
  await page.click('#fit');
  await nextFrame();
  const box = await laneBox(thread, 0);
  const coverage = await page.evaluate(({ top }) => {
    const canvas = document.getElementById('timeline');
    const ratio = window.devicePixelRatio || 1;
    const rect = canvas.getBoundingClientRect();
    const y = Math.round((top - rect.top + 2) * ratio);  // near the top of the lane: only a full column reaches it
    const data = canvas.getContext('2d').getImageData(0, y, canvas.width, 1).data;
    let filled = 0;
    for (let i = 0; i < data.length; i += 4) if (Math.min(data[i], data[i + 1], data[i + 2]) >= 140) filled++;
    return filled / canvas.width;
  }, box);
  assert.ok(coverage < 0.3, `the idle thread's top lane is ${Math.round(coverage * 100)} % full at its top`);
  // Live data moves under the pointer and rows can grow; on a loaded machine a sweep may see the lane mid-change,
  // so it is swept again, from a fresh measure of the lane, a bounded number of times.
  let described = [];
  for (let sweep = 0; sweep < 3 && described.length < 5; sweep++) {
    const seen = await hoverAlong(sweep === 0 ? box : await laneBox(thread, 0), 100, 0.2, 0.8);
    described = seen.filter((tooltip) => tooltip !== null);
  }
  assert.ok(described.length >= 5, `${described.length} of 100 pointer positions describe something`);
  assert.ok(described.some((tooltip) => /^\d+ samples in this pixel\n/.test(tooltip) || /\ntotal: /.test(tooltip)));
  await screenshot('level-of-detail');
});

test('live: log lines carry their place on the timeline; a click moves the timeline there; the axis marks them', async () => {
  await waitFor('a placed log line', () => [...document.querySelectorAll('#log-list .log-line')].some((line) => line.dataset.time !== ''));
  const time = await page.evaluate(() => {
    const lines = [...document.querySelectorAll('#log-list .log-line')].filter((line) => line.dataset.time !== '');
    const line = lines[Math.floor(lines.length / 2)];
    line.scrollIntoView();
    return Number(line.dataset.time);
  });
  await page.click(`#log-list .log-line[data-time="${time}"]`);
  const view = await page.evaluate(() => ({ start: VantrelViewer.page.timelineView.viewStart, span: VantrelViewer.page.timelineView.viewSpan }));
  assert.ok(Math.abs(view.start + view.span / 2 - time) < view.span * 0.01, 'the line\'s time is in the middle of the timeline');
  await nextFrame();
  const marks = await page.evaluate(() => {
    const canvas = document.getElementById('timeline');
    const ratio = window.devicePixelRatio || 1;
    const data = canvas.getContext('2d').getImageData(0, Math.round(19 * ratio), canvas.width, 1).data;
    let count = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] === 0x6c && data[i + 1] === 0xb6 && data[i + 2] === 0xff) count++;
    return count;
  });
  assert.ok(marks >= 1, 'the axis marks the log lines');
  await screenshot('log-on-timeline');
  await page.click('#pause');
  assert.equal(await text('#pause'), 'Pause');
});

test('live: unknown and malformed messages are counted and the stream goes on', async (t) => {
  if (!application.sendRaw) return t.skip('the application fixture cannot send raw bytes');
  const counts = () => page.evaluate(() => ({ ...VantrelViewer.page.live.counts }));
  const before = await counts();
  application.sendRaw(build.message('WHAT', new Uint8Array(12)));
  application.sendRaw(build.sampleTree({ thread: 'Main', root: { hash: 1, start: 0, length: 1 }, count: 7 }));
  application.sendRaw(build.concat(build.logLine('after the bad ones'), build.ping().subarray(0, 5)));
  await waitFor('the line after the bad messages', () =>
    document.getElementById('log-list').textContent.includes('after the bad ones'));
  const after = await counts();
  assert.equal(after.unknown - before.unknown, 1);
  assert.equal(after.malformed - before.malformed, 2);
  await waitFor('the counters on screen', (malformed) =>
    document.getElementById('counters').textContent.includes(`${malformed} malformed`) &&
    /declares 7 samples/.test(document.getElementById('counters').title), after.malformed);
});

test('live: a restarted application is found again; Disconnect lets it go', async (t) => {
  if (!application.restart) return t.skip('the application fixture cannot restart');
  const connections = await page.evaluate(() => VantrelViewer.page.connection.connections);
  const restarting = application.restart();
  await waitFor('the reconnecting state', () => document.getElementById('connection-state').dataset.state === 'waiting');
  assert.match(await text('#connection-state'), /reconnecting in \d+\.\d s/);
  await screenshot('reconnecting');
  await restarting;
  await waitFor('the reconnection', (count) => VantrelViewer.page.connection.connections > count &&
    document.getElementById('connection-state').dataset.state === 'connected', connections);
  await application.waitForViewer(true, WAIT_MS);
  const reconnectedAt = Date.now();
  await waitFor('a PING on the new connection', (since) => VantrelViewer.page.live.lastPingAt > since, reconnectedAt);
  // The restarted program is a new capture; the one before stays selectable and keeps its trees.
  await waitFor('samples in the new capture', () => VantrelViewer.page.live.timeline.treeCount > 0);
  const captures = await page.evaluate(() => VantrelViewer.page.captures.captures.map((c) => ({ trees: c.timeline.treeCount, closed: c.closedAt !== null })));
  assert.ok(captures.length >= 2, 'a capture per connection');
  assert.ok(captures[captures.length - 2].trees > 0 && captures[captures.length - 2].closed);
  assert.ok(await page.evaluate(() => VantrelViewer.page.current === VantrelViewer.page.live), 'the page shows the new capture');
  await page.selectOption('#capture-select', { index: captures.length - 2 });
  await waitFor('the earlier capture', () => / \(ended\)$/.test(document.getElementById('source-name').textContent));
  await screenshot('earlier-capture');
  await page.click('#back-to-live');
  await page.click('#disconnect');
  await waitFor('the disconnected state', () => document.getElementById('connection-state').dataset.state === 'disconnected');
  await application.waitForViewer(false, WAIT_MS);
  // Nothing may happen here: time passes, more than twice the first delay of a reconnection attempt (500 ms).
  await page.waitForTimeout(1200);
  assert.equal(application.viewerConnected, false, 'no reconnection after Disconnect');
  await page.click('#connect');
  await waitFor('the connected state again', () => document.getElementById('connection-state').dataset.state === 'connected');
});

async function checkRecordingShown(recording, fileName) {
  await waitFor('the recording to open', (name) => document.getElementById('source-name').textContent === `recording: ${name}`,
    fileName);
  const names = await threadNamesShown();
  for (const name of recording.expected.threadNames) assert.ok(names.includes(name), `thread ${name} in ${names}`);
  await nextFrame();  // the recording has been read whole: the next frame draws all of it
  assert.ok(await samplePixels() > 2000, 'the recording\'s timeline shows sample boxes');
  assert.match(await text('#log-list'), new RegExp(recording.expected.logPattern));
  await waitFor('the recording\'s properties', (name) =>
    [...document.querySelectorAll('#property-body td.name')].some((e) => e.textContent.endsWith(name)),
  recording.expected.propertyName);
  await page.click('.tab[data-tab="stats-tab"]');
  await waitFor('resolved names in the recording\'s statistics', (names) => {
    const shown = [...document.querySelectorAll('#stats-body td.name')].map((e) => e.textContent);
    return names.every((name) => shown.includes(name));
  }, recording.expected.sampleNames);
  assert.ok(await page.isDisabled('#console-input'), 'the console is for the live application only');
}

test('recording: opens from the file picker and shows the same views offline', async () => {
  const recording = await application.makeRecording(scratch);
  await page.setInputFiles('#recording-input', recording.path);
  await checkRecordingShown(recording, path.basename(recording.path));
  await screenshot('recording');
  await page.click('#back-to-live');
  await waitFor('the live session again', () => document.getElementById('source-name').textContent === 'live');
});

test('recording: the frame graph finds the slowest frame in one click, the one the slow-frame count counts', async () => {
  const recording = await application.makeRecording(scratch);
  await page.setInputFiles('#recording-input', recording.path);
  await checkRecordingShown(recording, path.basename(recording.path));
  await waitFor('the recording\'s frames in the frame graph', frameGraphShowsCurrentSession, 10);
  const slowCount = await page.evaluate(() => {
    const row = [...document.querySelectorAll('#property-body tr')].find((r) => r.querySelector('td.name').textContent.endsWith('Slow frames'));
    return row ? Number(row.querySelector('td.value').textContent) : null;
  });
  const pick = await page.evaluate(() => {
    const view = VantrelViewer.page.frameView;
    const bar = view.bars.find((b) => b.frame === view.frames.slowest);
    const rect = view.canvas.getBoundingClientRect();
    const over = [...view.frames.lengths].filter((length) => length > 16700).length;
    return { x: rect.left + bar.x + Math.max(bar.width, 1) / 2, y: rect.bottom - 2, length: view.frames.lengths[view.frames.slowest], over };
  });
  await page.mouse.click(pick.x, pick.y);
  const selected = await page.evaluate(() => {
    const { selected, viewStart, viewSpan } = VantrelViewer.page.timelineView;
    return { length: selected.tree.end - selected.tree.start, inView: selected.tree.start >= viewStart && selected.tree.end <= viewStart + viewSpan };
  });
  assert.equal(selected.length, pick.length, 'one click selects the slowest frame');
  assert.ok(selected.inView, 'and the timeline shows all of it');
  console.log(`recording: "Slow frames" = ${slowCount}; frames over 16.7 ms in the frame graph: ${pick.over}; the slowest: ${(pick.length / 1000).toFixed(2)} ms`);
  // The demo has a deliberate hitch in its first half second, so its recording always holds a slow frame, and the
  // slowest frame in the graph is it.
  if (slowCount !== null) {
    assert.ok(slowCount > 0, 'the demo counted its slow frame');
    assert.ok(pick.length > 16700, 'the click found a slow frame');
  }
  await screenshot('recording-slow-frame');
  await page.click('#back-to-live');
});

test('recording: opens when dropped on the page; a file that is not a recording is refused', async () => {
  const recording = await application.makeRecording(scratch);
  const drop = (name, bytes) => page.evaluate(([fileName, content]) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(content)], fileName));
    for (const type of ['dragenter', 'dragover', 'drop']) {
      document.body.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }
  }, [name, [...bytes]]);
  await drop('not-a-recording.rbin', new TextEncoder().encode('hello, I am a text file'));
  await waitFor('the refusal', () => /not a vantrel recording/.test(document.getElementById('recording-status').textContent));
  await drop('dropped.rbin', fs.readFileSync(recording.path));
  await checkRecordingShown(recording, 'dropped.rbin');
  await page.click('#back-to-live');
  assert.deepEqual(pageErrors, []);
});

test('recording: 3 million generated samples open; the frame graph finds the slow frame; hover works zoomed out', async () => {
  const large = writeLargeRecording(path.join(scratch, 'large.rbin'), 3e6);
  const started = Date.now();
  await page.setInputFiles('#recording-input', large.path);
  await waitFor('the large recording', () => document.getElementById('source-name').textContent === 'recording: large.rbin');
  const loadMs = Date.now() - started;
  const loaded = await page.evaluate(() => ({ samples: VantrelViewer.page.current.timeline.sampleCount, frames: VantrelViewer.page.frameView.frames?.trees.length }));
  assert.ok(loaded.samples >= 3e6, `${loaded.samples} samples`);
  await waitFor('the recording\'s frames in the frame graph', frameGraphShowsCurrentSession, 100);
  const pick = await page.evaluate(() => {
    const view = VantrelViewer.page.frameView;
    const bar = view.bars.find((b) => b.frame === view.frames.slowest);
    const rect = view.canvas.getBoundingClientRect();
    return { x: rect.left + bar.x + 0.5, y: rect.bottom - 2, frame: view.frames.slowest };
  });
  assert.equal(pick.frame, SLOW_FRAME);
  await page.mouse.click(pick.x, pick.y);
  assert.equal(await page.evaluate(() => VantrelViewer.page.timelineView.selected.tree.end - VantrelViewer.page.timelineView.selected.tree.start), 120000);
  // More frames than pixels: a one-pixel bar clicked anywhere on its pixel selects its own frame, not a neighbour's:
  // at the pixel's left edge (where a mouse reports it at one device pixel per CSS pixel), a quarter in, the centre.
  const strip = await page.evaluate(() => {
    const view = VantrelViewer.page.frameView;
    const rect = view.canvas.getBoundingClientRect();
    return { left: rect.left, y: rect.bottom - 2, frames: view.frames.trees.length,
      bars: view.bars.map((bar) => [bar.x, bar.width, view.frames.trees[bar.frame].start]) };
  });
  assert.ok(strip.frames > strip.bars.length && strip.bars.every(([, width]) => width === 1), 'one bar a pixel');
  for (const k of [1, Math.floor(strip.bars.length / 3), strip.bars.length - 2]) {
    const [x, , start] = strip.bars[k];
    for (const into of [0, 0.25, 0.5, 0.75]) {
      await page.mouse.click(strip.left + x + into, strip.y);
      assert.equal(await page.evaluate(() => VantrelViewer.page.timelineView.selected?.tree.start), start, `bar ${k}, ${into} px in`);
    }
  }
  await page.click('#fit');
  await nextFrame();
  const seen = await hoverAlong(await laneBox('Worker 1', 1), 50, 0.02, 0.98);
  assert.ok(seen.every((tooltip) => tooltip !== null), 'every pointer position over a busy lane says what is there');
  assert.match(seen[25], /^\d+ samples in this pixel\n/);
  const frameMs = await page.evaluate(() => VantrelViewer.page.timelineView.lastFrameMs);
  console.log(`large recording: ${large.bytes} bytes, ${loaded.samples} samples opened in ${loadMs} ms (file picker to shown); ` +
    `a zoomed-out timeline frame took ${frameMs.toFixed(1)} ms (figures, not pass marks)`);
  await screenshot('large-recording');
  await page.click('#back-to-live');
});

test('live: the page keeps drawing while thousands of samples a second stream in (figures printed)', async () => {
  await waitFor('the live session', () => document.getElementById('source-name').textContent === 'live');
  const result = await page.evaluate(() => new Promise((resolve) => {
    const live = VantrelViewer.page.live;
    const before = { ...live.counts };
    const intervals = [];
    let last = performance.now();
    const started = last;
    const step = (now) => {
      intervals.push(now - last);
      last = now;
      if (now - started < 3000) requestAnimationFrame(step);
      else {
        intervals.sort((a, b) => a - b);
        resolve({
          frames: intervals.length,
          median: intervals[Math.floor(intervals.length / 2)],
          p95: intervals[Math.floor(intervals.length * 0.95)],
          samplesPerSecond: (live.counts.samples - before.samples) / 3,
          bytesPerSecond: (live.counts.bytes - before.bytes) / 3,
        });
      }
    };
    requestAnimationFrame(step);
  }));
  console.log(`streaming: ${Math.round(result.samplesPerSecond)} samples/s, ${Math.round(result.bytesPerSecond / 1024)} KiB/s;` +
    ` animation frames over 3 s: ${result.frames}, median ${result.median.toFixed(1)} ms, 95th percentile ${result.p95.toFixed(1)} ms`);
  // The figures are for reading, not a pass mark: this machine is shared, and speed is not asserted in tests.
  assert.ok(result.frames > 0 && result.samplesPerSecond > 0, 'the page kept drawing while samples streamed in');
  await screenshot('streaming');
});
