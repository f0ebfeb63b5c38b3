// Outside input the viewer side must survive: each bad request, frame or
// message below is sent over a plain TCP connection to the running
// application, and after each one a well-behaved ws client must still be
// served. Descriptors are counted before and after; the application must
// exit cleanly (under the sanitizers: with no report).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { App, PING, Raw, checkViewerServed, frame, sleep, upgrade } from './app.mjs';

const requests = [
  ['a plain HTTP request', 'GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n'],
  ['no version header', upgrade({ 'Sec-WebSocket-Version': null })],
  ['no host header', upgrade({ Host: null })],
  ['no key header', upgrade({ 'Sec-WebSocket-Key': null })],
  ['a key too long to join with the GUID', upgrade({ 'Sec-WebSocket-Key': 'k'.repeat(1000) })],
  ['a request longer than the 16 KB read limit', upgrade({ Cookie: 'c'.repeat(20000) })],
  ['not a request at all', Buffer.from([0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc])],
];

const frames = [
  ['reserved bit 1', frame('CONIx', 0xC1)],
  ['reserved bits 2 and 3', frame('CONIx', 0xB2)],
  ['a continuation frame', frame('CONIx', 0x80)],
  ['a non-final text frame', frame('CONIx', 0x01)],
  ['a ping frame', frame('', 0x89)],
  ['a pong frame', frame('', 0x8A)],
  ['a length field of 2^63', Buffer.from([0x82, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4])],
];

test('bad input leaves the server serving the next viewer, with nothing leaked', { timeout: 240000 }, async (t) => {
  const app = await App.start();
  try {
    const descriptors = await app.openDescriptors();

    for (const [what, bytes] of requests) {
      await t.test(what, async () => {
        const raw = new Raw(app.port);
        raw.send(bytes);
        await raw.expectClosed(5000, what);
        await checkViewerServed(app.url);
      });
    }

    await t.test('a request longer than 1023 bytes is read to its end and served', async () => {
      const raw = new Raw(app.port);
      await raw.connected;
      raw.send(upgrade({ Cookie: 'c'.repeat(3000) }));
      await raw.waitFor((received) => received.includes(PING), 5000, 'a PING after the reply');
      assert.match(raw.received.toString('latin1'), /^HTTP\/1\.1 101 Switching Protocols\r\n/);
      raw.end();
      await checkViewerServed(app.url);
    });

    await t.test('a request that trickles in slower than the limit', async () => {
      const raw = new Raw(app.port);
      const started = Date.now();
      const sending = raw.sendSlowly(upgrade(), 8, 150);
      await raw.expectClosed(5000, 'trickling request');
      assert.ok(Date.now() - started >= 900, 'the server waits its full second');
      assert.ok(!raw.received.includes('101'), 'no handshake answer');
      await sending;
      await checkViewerServed(app.url);
    });

    await t.test('a client that connects and sends nothing', async () => {
      const raw = new Raw(app.port);
      await raw.expectClosed(5000, 'silent client');
      await checkViewerServed(app.url);
    });

    for (const [what, bytes] of frames) {
      await t.test(what, async () => {
        const raw = new Raw(app.port);
        await raw.handshake();
        raw.send(bytes);
        await raw.expectClosed(5000, what);
        await checkViewerServed(app.url);
      });
    }

    await t.test('a masked frame split across many TCP segments', async () => {
      // The header byte by byte, farther apart than the socket layer's 20 ms
      // receive limit; the payload in small pieces, within the 100 ms the
      // tail of a message may take. On a machine loaded enough to stretch
      // those pauses past the limit, the server drops the viewer, as it
      // must: that attempt proves nothing and is made again, for up to a
      // minute.
      const bytes = frame('CONIsplit into pieces');
      const deadline = Date.now() + 60000;
      for (let attempts = 1; ; attempts++) {
        const raw = new Raw(app.port);
        await raw.handshake();
        const from = app.lines.length;
        await raw.sendSlowly(bytes.subarray(0, 7), 1, 30);
        await raw.sendSlowly(bytes.subarray(7), 4, 5);
        const arrived = await Promise.race([
          app.waitForLine(/^CONSOLE split into pieces$/, 10000, from).then(() => true),
          raw.closed.then(() => false),
        ]);
        if (arrived) {
          raw.send(frame('', 0x88));
          await raw.expectClosed(5000, 'close frame');
          break;
        }
        assert.ok(Date.now() < deadline, `every one of ${attempts} viewers was dropped before its message was whole`);
      }
      await checkViewerServed(app.url);
    });

    await t.test('console messages of 1022, 1023 and 65536 bytes', async () => {
      const raw = new Raw(app.port);
      await raw.handshake();
      const from = app.lines.length;
      raw.send(Buffer.concat([frame('CONI' + 'a'.repeat(1018)), frame('CONI' + 'b'.repeat(1019)),
        frame('CONI' + 'c'.repeat(65532), 0x82), frame('CONIafter')]));
      await app.waitForLine(/^CONSOLE after$/, 10000, from);
      const consoles = app.lines.slice(from).filter((line) => line.startsWith('CONSOLE '));
      assert.deepEqual(consoles, ['CONSOLE ' + 'a'.repeat(1018), 'CONSOLE after']);
      raw.end();
      await checkViewerServed(app.url, 10000);
    });

    await t.test('a viewer that stops reading while large messages are sent', async () => {
      const raw = new Raw(app.port);
      await raw.handshake();
      raw.socket.pause(); // stop reading: the socket buffers fill up
      app.command('spam 20000');
      await sleep(3000);
      raw.end();
      await checkViewerServed(app.url, 15000);
    });

    assert.equal(await app.settleDescriptors(descriptors), descriptors, 'no descriptor leaked');
    const status = await app.stop();
    assert.deepEqual([status.code, status.signal], [0, null], status.stderr);
  } finally {
    app.cleanUp();
  }
});
