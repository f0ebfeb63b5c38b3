// Viewers that try to hold the worker, against the running application
// while a thread closes 2000 sample trees a second: a flood of small frames,
// one frame that declares 4 GB, a viewer that never reads, slow handshakes
// and a half-closed connection. Under each, the worker must keep handling at
// least half the trees that close, a well-behaved viewer must be served
// within 3 s of the bad one leaving, and destroying the instance while the
// bad viewer is still at it must take under 2 s. A quick restart on the same
// port must succeed although the last viewer's connection is in TIME_WAIT.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import WebSocket from 'ws';
import { App, PING, Raw, checkViewerServed, frame, sleep, upgrade, withTimeout } from './app.mjs';

const TREES_PER_SECOND = 2000;
// Processor time the application may use in 3 s under attack. A worker that
// never pauses uses all 3 s; each update may spend its receive budget on the
// attacker's bytes, which a sanitizer build reads several times slower.
const CPU_LIMIT_S = process.env.VTL_SANITIZE ? 2.25 : 1.5;

async function treeCounts(app) {
  const from = app.lines.length;
  app.command('count');
  const [, closed, handled] = (await app.waitForLine(/^TREES \d+ \d+$/, 5000, from)).split(' ');
  return { closed: Number(closed), handled: Number(handled) };
}

// Processor time the application has used, in seconds.
function cpuSeconds(app) {
  const fields = readFileSync(`/proc/${app.process.pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100; // utime, stime in clock ticks of 10 ms
}

// Each attack starts its bad viewer(s) and returns a function that makes them leave.
const attacks = {
  'a flood of small frames': async (app) => {
    const raw = new Raw(app.port);
    await raw.handshake();
    const burst = Buffer.concat(Array.from({ length: 2000 }, () => frame('JUNK')));
    let flooding = true;
    (async () => {
      while (flooding && !raw.socket.destroyed) {
        if (!raw.socket.write(burst)) await new Promise((resolve) => raw.socket.once('drain', resolve));
      }
    })();
    return () => { flooding = false; raw.end(); };
  },
  'one frame declaring 4 GB': async (app) => {
    const raw = new Raw(app.port);
    await raw.handshake();
    const header = Buffer.from([0x82, 0xff, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4]);
    raw.send(header);
    const block = Buffer.alloc(1 << 16, 0x41);
    let flooding = true;
    (async () => {
      while (flooding && !raw.socket.destroyed) {
        if (!raw.socket.write(block)) await new Promise((resolve) => raw.socket.once('drain', resolve));
      }
    })();
    return () => { flooding = false; raw.end(); };
  },
  'a viewer that never reads': async (app) => {
    const raw = new Raw(app.port);
    await raw.handshake();
    raw.socket.pause();
    app.command('spam 20000'); // fills the socket buffers at once
    return () => raw.end();
  },
  'three slow handshakes': async (app) => {
    let trickling = true;
    const clients = [];
    const trickle = async () => {
      while (trickling) {
        const raw = new Raw(app.port);
        clients.push(raw);
        await raw.connected.catch(() => {});
        await raw.sendSlowly(upgrade(), 1, 100);
        raw.end();
      }
    };
    for (let i = 0; i < 3; i++) trickle();
    return () => { trickling = false; for (const raw of clients) raw.end(); };
  },
  'a viewer that shuts its sending side': async (app) => {
    const raw = new Raw(app.port);
    await raw.handshake();
    raw.socket.end(); // FIN: receive gives 0 from now on
    return () => raw.end();
  },
};

for (const [what, attack] of Object.entries(attacks)) {
  test(`the worker keeps going under ${what}`, { timeout: 90000 }, async (t) => {
    const app = await App.start();
    try {
      app.command(`trees ${TREES_PER_SECOND}`);
      await sleep(500);
      let leave = await attack(app);
      await sleep(500);
      const before = await treeCounts(app);
      const cpuBefore = cpuSeconds(app);
      await sleep(3000);
      const after = await treeCounts(app);
      const cpu = cpuSeconds(app) - cpuBefore;
      leave();

      const closed = after.closed - before.closed;
      const handled = after.handled - before.handled;
      assert.ok(closed >= TREES_PER_SECOND, `the producer kept closing trees (${closed})`);
      assert.ok(handled >= closed / 2, `${handled} of ${closed} trees handled`);
      assert.ok(cpu < CPU_LIMIT_S, `the application used ${cpu.toFixed(2)} s of processor time in 3 s`);
      await checkViewerServed(app.url, 3000);

      // Destroying while the bad viewer is at it again.
      leave = await attack(app);
      await sleep(1000);
      const status = await app.stop();
      leave();
      assert.deepEqual([status.code, status.signal], [0, null], status.stderr);
      const destroyed = Number(app.lines.find((line) => line.startsWith('DESTROYED ')).split(' ')[1]);
      assert.ok(destroyed < 2000, `destroy took ${destroyed} ms`);
      t.diagnostic(`${handled} of ${closed} trees handled, ${cpu.toFixed(2)} s processor time in 3 s, destroy ${destroyed} ms`);
    } finally {
      app.cleanUp();
    }
  });
}

test('the half-closed viewer is dropped at once', { timeout: 30000 }, async () => {
  const app = await App.start();
  try {
    const raw = new Raw(app.port);
    await raw.handshake();
    raw.socket.end();
    await raw.expectClosed(1000, 'a viewer whose receive gives 0');
    await checkViewerServed(app.url, 3000);
    await app.stop();
  } finally {
    app.cleanUp();
  }
});

test('re-creating the instance on its port right after destroying it succeeds', { timeout: 60000 }, async () => {
  const app = await App.start();
  try {
    for (let round = 0; round < 3; round++) {
      // A connected viewer when the instance goes: the server closes first,
      // so that connection lingers in TIME_WAIT on the instance's port.
      const viewer = new WebSocket(app.url);
      await withTimeout(new Promise((resolve, reject) => {
        viewer.on('message', (data) => { if (Buffer.from(data).equals(PING)) resolve(); });
        viewer.on('error', reject);
      }), 5000, 'a PING before the restart');
      viewer.on('error', () => {});
      const from = app.lines.length;
      app.command('restart');
      const line = await app.waitForLine(/^(READY|FAILED) /, 5000, from);
      assert.equal(line, `READY ${app.port}`);
      viewer.terminate();
      await checkViewerServed(app.url, 5000);
    }
    const status = await app.stop();
    assert.deepEqual([status.code, status.signal], [0, null], status.stderr);
  } finally {
    app.cleanUp();
  }
});
