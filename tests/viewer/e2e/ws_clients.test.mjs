// The ws client library against the running application: connecting,
// disconnecting (with a close frame or by dropping the connection) and
// reconnecting many times, and a second client waiting in the backlog until
// the first leaves. Nothing may leak and the application must exit cleanly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { App, PING, checkViewerServed, logText, sleep, withTimeout } from './app.mjs';

test('ws connects, disconnects and reconnects repeatedly', { timeout: 120000 }, async () => {
  const app = await App.start();
  try {
    const descriptors = await app.openDescriptors();
    for (let round = 0; round < 10; round++) await checkViewerServed(app.url); // each leaves with a close frame
    // A client that drops the connection without a close frame is noticed
    // when a ping to it fails, about two seconds later.
    for (let round = 0; round < 3; round++) {
      const dropped = new WebSocket(app.url);
      await withTimeout(new Promise((resolve, reject) => {
        dropped.on('message', (data) => { if (Buffer.from(data).equals(PING)) resolve(); });
        dropped.on('error', reject);
      }), 5000, 'a PING before dropping the connection');
      dropped.terminate();
    }
    await checkViewerServed(app.url, 10000);
    assert.equal(await app.settleDescriptors(descriptors), descriptors, 'no descriptor leaked');
    const status = await app.stop();
    assert.deepEqual([status.code, status.signal], [0, null], status.stderr);
  } finally {
    app.cleanUp();
  }
});

test('a second client waits in the backlog and is served when the first leaves', { timeout: 60000 }, async () => {
  const app = await App.start();
  try {
    const first = new WebSocket(app.url);
    await withTimeout(new Promise((resolve, reject) => { first.on('open', resolve); first.on('error', reject); }),
      5000, 'the first client to open');

    const second = new WebSocket(app.url);
    const messages = [];
    let opened = false;
    second.on('message', (data) => messages.push(Buffer.from(data)));
    const secondOpen = new Promise((resolve, reject) => {
      second.on('open', () => { opened = true; resolve(); });
      second.on('error', reject);
    });
    await sleep(1500);
    assert.equal(opened, false, 'no handshake answer while the first client is served');

    const firstGotIt = new Promise((resolve) => first.on('message', (data) => {
      const message = Buffer.from(data);
      if (message.subarray(0, 4).toString() === 'LOGM' && logText(message) === 'while the first is served') resolve();
    }));
    app.command('log while the first is served');
    await withTimeout(firstGotIt, 5000, 'a LOGM for the first client');
    first.close();
    await withTimeout(secondOpen, 5000, 'the second client to be served');
    app.command('log for the second');
    await withTimeout((async () => {
      while (!messages.some((m) => m.subarray(0, 4).toString() === 'LOGM' && logText(m) === 'for the second')) await sleep(20);
    })(), 5000, 'a LOGM for the second client');
    assert.ok(!messages.some((m) => m.subarray(0, 4).toString() === 'LOGM' && logText(m) === 'while the first is served'),
      'a message sent to the first client is not repeated to the second');
    second.close();
    await sleep(100);
    const status = await app.stop();
    assert.deepEqual([status.code, status.signal], [0, null], status.stderr);
    const logged = app.records().filter(([id]) => id === 'LOGM').map(([, message]) => logText(message));
    assert.deepEqual(logged, ['while the first is served', 'for the second']);
  } finally {
    app.cleanUp();
  }
});
