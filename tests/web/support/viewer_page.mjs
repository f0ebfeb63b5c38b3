// The viewer page of a browser test: the application fixture (VIEWER_E2E_APPLICATION, by default the fake one)
// started, Debian's chromium launched headless with a fresh profile, web/index.html opened from disk and pointed at
// the application, the page's errors collected, a scratch folder for files; and the helpers every such test uses:
// screenshots into VIEWER_E2E_ARTEFACTS and bounded waits that fail clearly, with a screenshot: for a condition in
// the page, for its next animation frame, for new trees. `close` stops all of it, each step even when the one
// before it failed, so the application never outlives the test.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchChromium } from './chromium.mjs';

const pageUrl = pathToFileURL(path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../../web/index.html'));

export async function openViewerPage({ chromiumPath, name, waitMs }) {
  const artefacts = process.env.VIEWER_E2E_ARTEFACTS ?? path.join(os.tmpdir(), `vantrel-${name}-e2e`);
  fs.mkdirSync(artefacts, { recursive: true });
  const fixturePath = process.env.VIEWER_E2E_APPLICATION
    ? pathToFileURL(path.resolve(process.env.VIEWER_E2E_APPLICATION))
    : new URL('./fake_application.mjs', import.meta.url);
  const { startApplication } = await import(fixturePath);
  const state = { pageErrors: [], artefacts };
  state.application = await startApplication();
  state.userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), `vantrel-${name}-profile-`));
  state.scratch = fs.mkdtempSync(path.join(os.tmpdir(), `vantrel-${name}-files-`));
  state.context = await launchChromium(chromiumPath, state.userDataDir, { timeout: waitMs });
  const page = state.page = state.context.pages()[0] ?? await state.context.newPage();
  page.on('pageerror', (error) => state.pageErrors.push(error.message));
  page.on('console', (message) => {
    // The browser itself logs every refused connection attempt; those are expected while the application is down.
    if (message.type() === 'error' && !/^WebSocket connection to .* failed/.test(message.text())) state.pageErrors.push(message.text());
  });
  await page.goto(`${pageUrl}?host=127.0.0.1&port=${state.application.port}`);

  state.screenshot = (shot) => page.screenshot({ path: path.join(artefacts, `${shot}.png`) });
  state.waitFor = async (what, predicate, argument) => {
    try {
      await page.waitForFunction(predicate, argument, { timeout: waitMs, polling: 50 });
    } catch (failure) {
      await state.screenshot(`failed-${what.replace(/\W+/g, '-')}`);
      throw new Error(`timed out after ${waitMs} ms waiting for ${what}`, { cause: failure });
    }
  };
  // The page counts its animation frames: once the count has moved on from a look taken after an action, every
  // view has drawn the action's outcome.
  state.nextFrame = async () => {
    const seen = await page.evaluate(() => VantrelViewer.page.frames);
    await state.waitFor('the page\'s next animation frame', (count) => VantrelViewer.page.frames > count, seen);
  };
  // New trees stored in the session on show since the call, and drawn.
  state.newTrees = async (what) => {
    const version = await page.evaluate(() => VantrelViewer.page.current.timeline.version);
    await state.waitFor(what, (seen) => VantrelViewer.page.current.timeline.version > seen, version);
    await state.nextFrame();
  };
  state.close = async () => {
    try {
      await state.context?.close();
    } finally {
      try {
        await state.application?.stop();
      } finally {
        for (const folder of [state.userDataDir, state.scratch]) if (folder) fs.rmSync(folder, { recursive: true, force: true });
      }
    }
  };
  return state;
}
