// Who may connect, with a real browser: headless chromium opens pages that
// try to reach the running application. A page whose origin is another
// site is refused, even though its address is loopback (the browser is told
// that evil.test lives at 127.0.0.1, as DNS rebinding would arrange), and
// its console input never reaches the application. A page from a loopback
// origin, the viewer opened from disk (origin "null") and a client that
// sends no Origin are served; the environment variable admits more origins.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { App, checkViewerServed, chromiumPath, sleep } from './app.mjs';

const PAGE = '<!doctype html><title>origin test</title>';

async function servePage() {
  const server = createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end(PAGE);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

// In the page: connects, sends a console command once open; resolves to
// 'open' or 'refused'.
function tryConsole(page, url, command) {
  return page.evaluate(([address, text]) => new Promise((resolve) => {
    const socket = new WebSocket(address);
    const timer = setTimeout(() => resolve('no answer'), 8000);
    socket.onopen = () => { socket.send(text); clearTimeout(timer); setTimeout(() => { socket.close(); resolve('open'); }, 300); };
    socket.onerror = () => { clearTimeout(timer); resolve('refused'); };
  }), [url, command]);
}

test('pages from other sites are refused; loopback pages, the viewer from disk and native clients are served',
  { timeout: 120000 }, async () => {
    const pageServer = await servePage();
    const pagePort = pageServer.address().port;
    const directory = mkdtempSync(join(tmpdir(), 'vantrel-origin-'));
    writeFileSync(join(directory, 'viewer.html'), PAGE);
    let browser;
    let app;
    try {
      browser = await chromium.launch({
        executablePath: chromiumPath(),
        headless: true,
        args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
          '--host-resolver-rules=MAP evil.test 127.0.0.1'],
      });
      const page = await browser.newPage();

      app = await App.start();
      const from = app.lines.length;
      await page.goto(`http://evil.test:${pagePort}/`);
      assert.equal(await tryConsole(page, app.url, 'CONIfrom evil.test'), 'refused');

      await page.goto(`http://localhost:${pagePort}/`);
      assert.equal(await tryConsole(page, app.url, 'CONIfrom localhost'), 'open');
      await app.waitForLine(/^CONSOLE from localhost$/, 5000, from);

      await page.goto(`file://${join(directory, 'viewer.html')}`);
      assert.equal(await tryConsole(page, app.url, 'CONIfrom disk'), 'open');
      await app.waitForLine(/^CONSOLE from disk$/, 5000, from);

      await checkViewerServed(app.url); // ws sends no Origin
      await sleep(300);
      assert.deepEqual(app.lines.slice(from).filter((line) => line.startsWith('CONSOLE ')),
        ['CONSOLE from localhost', 'CONSOLE from disk'], 'nothing from the refused page');
      let status = await app.stop();
      assert.deepEqual([status.code, status.signal], [0, null], status.stderr);
      app.cleanUp();

      // The user lists the site: the same page is served.
      app = await App.start({ VANTREL_ALLOWED_ORIGINS: `http://other.test, http://evil.test:${pagePort}` });
      await page.goto(`http://evil.test:${pagePort}/`);
      assert.equal(await tryConsole(page, app.url, 'CONIlisted'), 'open');
      await app.waitForLine(/^CONSOLE listed$/, 5000);
      status = await app.stop();
      assert.deepEqual([status.code, status.signal], [0, null], status.stderr);
    } finally {
      if (browser) await browser.close();
      pageServer.close();
      if (app) app.cleanUp();
      rmSync(directory, { recursive: true, force: true });
    }
  });
