// A real browser as the viewer: headless chromium, driven by playwright-core,
// opens a WebSocket from a page to the running application, receives binary
// "PING" messages, types console input that reaches the application's
// handler, gets the resulting log lines as "LOGM" messages (recorded in the
// log file too), closes the connection and connects again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { chromium } from 'playwright-core';
import { App, chromiumPath, logText, withTimeout } from './app.mjs';

// Serves an empty page on loopback: the browser lets a page reach a
// loopback WebSocket from a loopback origin, not from about:blank.
async function servePage() {
  const server = createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end('<!doctype html><title>viewer test</title>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

// Runs in the page: connects and keeps every message as [id, text of a LOGM].
async function connectFromPage(page, url) {
  await page.evaluate((address) => new Promise((resolve, reject) => {
    const socket = new WebSocket(address);
    socket.binaryType = 'arraybuffer';
    window.viewer = { socket, messages: [], closed: false };
    socket.onmessage = (event) => {
      const view = new DataView(event.data);
      const id = new TextDecoder().decode(new Uint8Array(event.data, 0, 4));
      const size = view.getUint32(4, true);
      const text = id === 'LOGM' ? new TextDecoder().decode(new Uint8Array(event.data, 12, view.getUint32(8, true))) : '';
      window.viewer.messages.push({ id, size, binary: event.data instanceof ArrayBuffer, text });
    };
    socket.onopen = () => resolve();
    socket.onerror = () => reject(new Error('the WebSocket failed'));
    socket.onclose = () => { window.viewer.closed = true; };
  }), url);
}

async function waitInPage(page, condition, what, ms = 10000) {
  await withTimeout(page.waitForFunction(condition, null, { timeout: ms, polling: 50 }), ms + 1000, what);
}

test('chromium connects, receives pings, sends console input and gets log lines', { timeout: 120000 }, async () => {
  const app = await App.start();
  const pageServer = await servePage();
  let browser;
  try {
    // Playwright gives every launch a fresh profile of its own.
    browser = await chromium.launch({
      executablePath: chromiumPath(),
      headless: true,
      args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
    });
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${pageServer.address().port}/`);

    await connectFromPage(page, app.url);
    await waitInPage(page, () => window.viewer.messages.filter((m) => m.id === 'PING').length >= 2, 'two PINGs');
    const pings = await page.evaluate(() => window.viewer.messages.filter((m) => m.id === 'PING'));
    assert.ok(pings.every((m) => m.binary && m.size === 8), 'PINGs are 8-byte binary messages');

    const from = app.lines.length;
    await page.evaluate(() => window.viewer.socket.send('CONIhello from chromium'));
    await app.waitForLine(/^CONSOLE hello from chromium$/, 5000, from);
    await waitInPage(page, () => window.viewer.messages.some((m) => m.text === 'hello from chromium'), 'the LOGM lines');
    const lines = await page.evaluate(() => window.viewer.messages.filter((m) => m.id === 'LOGM').map((m) => m.text));
    assert.deepEqual(lines, ['Console message received...', 'hello from chromium']);

    // Closing the connection drops the viewer; the page connects again.
    await page.evaluate(() => window.viewer.socket.close());
    await waitInPage(page, () => window.viewer.closed, 'the close');
    await connectFromPage(page, app.url);
    await page.evaluate(() => window.viewer.socket.send('CONIsecond visit'));
    await app.waitForLine(/^CONSOLE second visit$/, 5000, from);
    await waitInPage(page, () => window.viewer.messages.some((m) => m.text === 'second visit'), 'the second LOGM');
    await browser.close();
    browser = undefined;

    const status = await app.stop();
    assert.deepEqual([status.code, status.signal], [0, null], status.stderr);
    const logged = app.records().filter(([id]) => id === 'LOGM').map(([, message]) => logText(message));
    assert.deepEqual(logged, ['Console message received...', 'hello from chromium', 'Console message received...',
      'second visit']);
  } finally {
    if (browser) await browser.close();
    pageServer.close();
    app.cleanUp();
  }
});
