// Slow and silent connections never lock the real viewer out: handshakes are
// read side by side, each against its own deadline, and the first complete,
// valid request becomes the viewer. Under each attack in the table, 5 of 5
// real viewers (the ws package) must get their answer within 2 s.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { App, Raw, sleep, upgrade, withTimeout } from './app.mjs';

const TRIES = 5;
const OPEN_WITHIN_MS = 2000;

/* `count` clients, each sending the upgrade request 1 byte every 300 ms and connecting again once it is closed. */
function tricklers(app, count) {
  let trickling = true;
  let made = 0;
  const clients = new Set();
  const trickle = async () => {
    while (trickling) {
      const raw = new Raw(app.port);
      made++;
      clients.add(raw);
      await raw.connected.catch(() => {});
      const closed = raw.closed.then(() => 'closed');
      await Promise.race([raw.sendSlowly(upgrade(), 1, 300), closed]);
      raw.end();
      clients.delete(raw);
    }
  };
  for (let i = 0; i < count; i++) trickle();
  return { leave: () => { trickling = false; for (const raw of clients) raw.end(); }, count: () => made };
}

// Each attack starts its connections and returns { leave, count }: a function that ends them, and one that says
// how many connections it has made so far.
const attacks = {
  'three clients trickling 1 byte every 300 ms, reconnecting': (app) => tricklers(app, 3),
  'sixteen connections trickling at once, reconnecting': (app) => tricklers(app, 16),
  'forty silent connections, more than are read side by side': (app) => {
    const clients = Array.from({ length: 40 }, () => new Raw(app.port));
    return { leave: () => { for (const raw of clients) raw.end(); }, count: () => clients.length };
  },
};

/* Milliseconds from the connection's start to the server's answer. */
async function openViewer(url) {
  const start = Date.now();
  const socket = new WebSocket(url);
  socket.on('error', () => {});
  try {
    await withTimeout(new Promise((resolve, reject) => {
      socket.on('open', resolve);
      socket.on('close', () => reject(new Error('closed before its answer')));
    }), OPEN_WITHIN_MS + 3000, 'the answer to a real viewer');
    return Date.now() - start;
  } finally {
    socket.removeAllListeners('close');
    const closed = new Promise((resolve) => socket.on('close', resolve));
    socket.terminate();
    await withTimeout(closed, 5000, 'the close of a viewer');
  }
}

for (const [what, attack] of Object.entries(attacks)) {
  test(`real viewers connect under ${what}`, { timeout: 60000 }, async (t) => {
    const app = await App.start();
    let attacking = null;
    try {
      attacking = attack(app);
      await sleep(700); // the attack is in full swing
      const times = [];
      for (let i = 0; i < TRIES; i++) {
        times.push(await openViewer(app.url).catch(() => Infinity));
        await sleep(300);
      }
      const inTime = times.filter((ms) => ms <= OPEN_WITHIN_MS).length;
      t.diagnostic(`answers after ${times.join(', ')} ms; ${attacking.count()} attacking connections`);
      assert.equal(inTime, TRIES, `${inTime} of ${TRIES} viewers answered within ${OPEN_WITHIN_MS} ms: ${times}`);
    } finally {
      attacking?.leave();
      await app.stop();
      app.cleanUp();
    }
  });
}

// An application started with VANTREL_TOKEN serves only viewers whose address carries the token as its "token"
// query parameter (as the viewer page and vantrel-capture give it); the others get 403.
test('with an access token, only viewers that give it are served', { timeout: 60000 }, async () => {
  const token = 'a token/with+odd&chars';
  const app = await App.start({ VANTREL_TOKEN: token });
  try {
    const cases = [
      { query: `?token=${encodeURIComponent(token)}`, served: true },
      { query: `?host=x&token=${encodeURIComponent(token)}`, served: true },
      { query: '', served: false },
      { query: '?token=', served: false },
      { query: `?token=${encodeURIComponent(token.slice(0, -1))}`, served: false },
      { query: `?token=${encodeURIComponent(token)}x`, served: false },
    ];
    for (const { query, served } of cases) {
      const socket = new WebSocket(`${app.url}/${query}`);
      const outcome = await withTimeout(new Promise((resolve) => {
        socket.on('open', () => resolve('open'));
        socket.on('unexpected-response', (request, response) => resolve(`status ${response.statusCode}`));
        socket.on('error', (failure) => resolve(`error ${failure.message}`));
      }), 5000, `the answer to ${query || 'no query'}`);
      assert.equal(outcome, served ? 'open' : 'status 403', query || 'no query');
      socket.terminate();
      await sleep(50);
    }
  } finally {
    await app.stop();
    app.cleanUp();
  }
});
