// The exported JSON in a trace viewer written by others: speedscope's own web app (the speedscope npm package
// ships it) in Debian's chromium, headless, driven by playwright-core. A recording of the real demo is exported,
// handed to speedscope the way its command line does (a script that calls speedscope.loadFileFromBase64), and every
// demo thread must show up as a profile whose sandwich table lists that thread's sample names, the main thread's
// first and the profiler's own worker thread's too, with no warning of events that do not nest. Screenshots go to
// CAPTURE_E2E_ARTEFACTS (default: a folder under the system's temporary folder).
//
// Run directly with node (not `node --test`): it exits 77, which ctest reports as skipped, when chromium is missing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { WAIT_MS, exitUnlessChromium, launchBrowser, speedscopeUrl } from './browser.mjs';
import { demoRecording, exportChrome, temporaryFolder } from './support.mjs';

exitUnlessChromium('the speedscope test');

const artefacts = process.env.CAPTURE_E2E_ARTEFACTS ?? path.join(os.tmpdir(), 'vantrel-capture-speedscope');
fs.mkdirSync(artefacts, { recursive: true });

// What each demo thread runs (examples/demo.cpp).
const threads = {
  Main: ['Frame', 'Update', 'AI', 'Animation', 'Render', 'Cull', 'DrawBatch'],
  Physics: ['PhysicsStep', 'Integrate', 'Collide'],
  Tasks: ['RecursiveTask', 'Subdivide'],
  Loader: ['LoadAsset', 'Read', 'Decompress'],
};

const folder = temporaryFolder('speedscope');
let context;
let page;
const pageErrors = [];
const consoleLines = [];

before(async () => {
  const recording = await demoRecording(folder, 2);
  const json = path.join(folder, 'demo.json');
  await exportChrome(recording, json);
  context = await launchBrowser(folder);
  page = context.pages()[0] ?? await context.newPage();
  page.on('pageerror', (error) => pageErrors.push(error.message));
  page.on('console', (message) => consoleLines.push(message.text()));
  await page.goto(speedscopeUrl(folder, json, 'demo.json'));
});

after(async () => {
  try {
    await context?.close();
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

const PROFILE_TITLE = / \(tid \d+\) \(\d+\/\d+\)/;
async function toolbarTitle() {
  const text = await page.locator('body').innerText();
  return text.split('\n').find((line) => PROFILE_TITLE.test(line));
}

test('speedscope imports the export as a trace-event profile per thread and shows the sample names', async () => {
  await page.waitForFunction((pattern) => new RegExp(pattern).test(document.body.innerText), PROFILE_TITLE.source,
    { timeout: WAIT_MS });
  assert.ok(consoleLines.some((line) => line.includes('Importing as Trace Event Format profile')), consoleLines.join('\n'));
  await page.screenshot({ path: path.join(artefacts, 'time-order.png') });
  await page.getByText('Sandwich').click();

  const title = await toolbarTitle();
  assert.match(title, /, Main \(tid \d+\) \(1\/\d+\)$/, 'the main thread is the profile speedscope opens first');
  const profiles = Number(title.match(/\((\d+)\/(\d+)\)$/)[2]);
  assert.ok(profiles >= 4, title);
  const seen = new Map();
  for (let i = 0; i < profiles; i++) {
    await page.waitForFunction((index) => document.body.innerText.includes(`(${index}/`), i + 1, { timeout: WAIT_MS });
    const text = await page.locator('body').innerText();
    const thread = text.match(/, (.*) \(tid \d+\) \(\d+\/\d+\)/)[1];
    // A symbol's row: its name, and for merged samples the call count speedscope shows beside it.
    const symbols = new Set(text.split('\n')
      .map((line) => line.trim().match(/^([A-Za-z_]\w*)(?: \{.*\})?$/)?.[1]).filter(Boolean));
    seen.set(thread, symbols);
    if (threads[thread]) await page.screenshot({ path: path.join(artefacts, `sandwich-${thread}.png`) });
    await page.keyboard.press('n'); // the next profile
  }
  for (const [thread, names] of Object.entries(threads)) {
    assert.ok(seen.has(thread), `a profile for ${thread} among ${[...seen.keys()].join(', ')}`);
    const shown = seen.get(thread);
    for (const name of names) assert.ok(shown.has(name), `${name} in ${thread}'s table: ${[...shown].join(', ')}`);
  }
  assert.ok(seen.has('Vantrel'), 'the profiler\'s own worker thread opens too');
  assert.deepEqual(pageErrors, []);
  // Every event nests as exported: speedscope warns of each one it has to guess about.
  assert.deepEqual(consoleLines.filter((line) => /Tried to|stack was empty|Maximum call stack/.test(line)), []);
});
