// The viewer end to end in a real browser: Debian's chromium, headless, driven by playwright-core, opens
// web/index.html from disk and connects to an application on a free loopback port. The checks: thread names
// appear, the timeline canvas draws, names resolve, log lines arrive, a console command reaches the application,
// property values update, hovering and selecting a sample work, bad messages are counted without stopping the
// stream, the viewer reconnects to a restarted application and disconnects on request, a recording opens through
// the file picker and by drag and drop, and the page keeps drawing while thousands of samples a second stream in
// (its frame intervals are printed). Screenshots go to VIEWER_E2E_ARTEFACTS (default: a folder under the system's
// temporary folder).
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
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as build from '../support/messages.mjs';

const SKIP = 77;
const WAIT_MS = 15000;

function findOnPath(name) {
  for (const folder of (process.env.PATH ?? '').split(path.delimiter)) {
    const candidate = path.join(folder, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch { /* not here */ }
  }
  return null;
}

const chromiumPath = findOnPath('chromium');
if (!chromiumPath) {
  console.log('SKIPPED: the viewer\'s browser test needs Debian\'s chromium on PATH (scripts/setup.sh installs it).');
  process.exit(SKIP);
}

const { chromium } = await import('playwright-core');
const here = path.dirname(fileURLToPath(import.meta.url));
const pageUrl = pathToFileURL(path.resolve(here, '../../../web/index.html'));
const artefacts = process.env.VIEWER_E2E_ARTEFACTS ?? path.join(os.tmpdir(), 'vantrel-viewer-e2e');
fs.mkdirSync(artefacts, { recursive: true });
const fixturePath = process.env.VIEWER_E2E_APPLICATION
  ? pathToFileURL(path.resolve(process.env.VIEWER_E2E_APPLICATION))
  : new URL('../support/fake_application.mjs', import.meta.url);
const { startApplication } = await import(fixturePath);

let application;
let context;
let page;
let userDataDir;
let scratch;
const pageErrors = [];

before(async () => {
  application = await startApplication();
  userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-viewer-profile-'));
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-viewer-files-'));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumPath,
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,  // the sandbox cannot start as root
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
    viewport: { width: 1500, height: 950 },
    timeout: WAIT_MS,
  });
  page = context.pages()[0] ?? await context.newPage();
  page.on('pageerror', (error) => pageErrors.push(error.message));
  page.on('console', (message) => {
    // The browser itself logs every refused connection attempt; those are expected while the application is down.
    if (message.type() === 'error' && !/^WebSocket connection to .* failed/.test(message.text())) pageErrors.push(message.text());
  });
  await page.goto(`${pageUrl}?host=127.0.0.1&port=${application.port}`);
});

after(async () => {
  // Each step runs even when the one before it failed: the application must not outlive the test.
  try {
    await context?.close();
  } finally {
    try {
      await application?.stop();
    } finally {
      for (const folder of [userDataDir, scratch]) if (folder) fs.rmSync(folder, { recursive: true, force: true });
    }
  }
});

async function screenshot(name) {
  await page.screenshot({ path: path.join(artefacts, `${name}.png`) });
}

async function waitFor(what, predicate, argument) {
  try {
    await page.waitForFunction(predicate, argument, { timeout: WAIT_MS, polling: 50 });
  } catch (failure) {
    await screenshot(`failed-${what.replace(/\W+/g, '-')}`);
    throw new Error(`timed out after ${WAIT_MS} ms waiting for ${what}`, { cause: failure });
  }
}

const text = (selector) => page.locator(selector).innerText();

/* Pixels of the timeline canvas in the pale sample colours (each channel 153 to 255, never grey). */
function samplePixels() {
  return page.evaluate(() => {
    const canvas = document.getElementById('timeline');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let count = 0;
    for (let i = 0; i < data.length; i += 4) {
      const low = Math.min(data[i], data[i + 1], data[i + 2]);
      const high = Math.max(data[i], data[i + 1], data[i + 2]);
      if (low >= 140 && high - low >= 60) count++;
    }
    return count;
  });
}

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
  await page.waitForTimeout(300);
  assert.ok(await samplePixels() > 2000, 'the timeline shows sample boxes');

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
  await page.waitForTimeout(400);
  const names = await column(1);
  assert.deepEqual(names, [...names].sort((a, b) => a.localeCompare(b)));
  await page.click('#stats-head th[data-key="calls"]');
  await page.waitForTimeout(400);
  const calls = (await column(2)).map(Number);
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
  assert.match(tooltip, /total: [\d.]+ ms/);
  assert.match(tooltip, /calls: \d+/);
  assert.match(tooltip, /recursion: \d+/);
  await screenshot('hover');
  await page.mouse.down();
  await page.mouse.up();
  await waitFor('the tree table', () => document.querySelectorAll('#tree-body tr').length >= 2);
  assert.ok(!(await page.locator('#tree-tab').isHidden()));
  assert.match(await text('#tree-caption'), /samples/);

  const before = await page.evaluate(() => VantrelViewer.page.timelineView.viewStart);
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => VantrelViewer.page.timelineView.viewStart), before, 'paused: the view stays');
  await page.mouse.move(box.x + box.width / 2, box.y + 60);
  await page.mouse.wheel(0, -600);
  await page.waitForTimeout(100);
  const span = await page.evaluate(() => VantrelViewer.page.timelineView.viewSpan);
  assert.ok(span < 5e6, `the wheel zoomed in (span ${span} µs)`);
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
  await page.click('#disconnect');
  await waitFor('the disconnected state', () => document.getElementById('connection-state').dataset.state === 'disconnected');
  await application.waitForViewer(false, WAIT_MS);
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
  await page.waitForTimeout(200);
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
