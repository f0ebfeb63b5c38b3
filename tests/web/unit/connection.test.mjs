// The connection's state machine with a scripted socket and hand-run timers: back-off that doubles up to its cap,
// a reset after a steady connection, no retries after the user disconnects, frames handed on, sends only while
// connected; and the checks on host and port.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { viewer } from '../../support/viewer.mjs';

function setUp() {
  const clock = { now: 0 };
  const sockets = [];
  const timers = [];
  const frames = [];
  const states = [];
  const connection = new viewer.Connection({
    onFrame: (bytes) => frames.push([...bytes]),
    onStateChange: (c) => states.push(c.state),
    createSocket: (url) => {
      const socket = { url, sent: [], closed: false, send(text) { this.sent.push(text); }, close() { this.closed = true; } };
      sockets.push(socket);
      return socket;
    },
    setTimer: (run, ms) => { timers.push({ run, ms }); return timers.length; },
    clearTimer: (id) => { timers[id - 1].cancelled = true; },
    now: () => clock.now,
  });
  const fireTimer = () => {
    const timer = timers.find((t) => !t.cancelled && !t.fired);
    timer.fired = true;
    clock.now += timer.ms;
    timer.run();
    return timer.ms;
  };
  return { clock, sockets, timers, frames, states, connection, fireTimer };
}

test('failed attempts back off 0.5 s, 1 s, 2 s … up to 8 s', () => {
  const { sockets, connection, fireTimer } = setUp();
  connection.connect('ws://127.0.0.1:1');
  const delays = [];
  for (let i = 0; i < 7; i++) {
    sockets[sockets.length - 1].onclose();
    assert.equal(connection.state, 'waiting');
    delays.push(fireTimer());
    assert.equal(connection.state, 'connecting');
  }
  assert.deepEqual(delays, [500, 1000, 2000, 4000, 8000, 8000, 8000]);
  assert.equal(sockets.length, 8);
  assert.equal(sockets[0].binaryType, 'arraybuffer');
});

test('a connection that lasted resets the back-off; a short-lived one does not', () => {
  const { clock, sockets, connection, fireTimer } = setUp();
  connection.connect('ws://127.0.0.1:1');
  sockets[0].onclose();
  fireTimer();
  sockets[1].onclose();
  fireTimer();          // 500, then 1000
  sockets[2].onopen();
  sockets[2].onclose(); // closed at once: keeps growing
  assert.equal(fireTimer(), 2000);
  sockets[3].onopen();
  clock.now += 60000;   // the application ran for a minute, then restarted
  sockets[3].onclose();
  assert.equal(fireTimer(), 500);
  assert.equal(connection.connections, 2);
});

test('disconnecting closes the socket and stops reconnecting', () => {
  const { sockets, timers, connection, states } = setUp();
  connection.connect('ws://127.0.0.1:1');
  sockets[0].onopen();
  assert.equal(connection.state, 'connected');
  connection.disconnect();
  assert.equal(sockets[0].closed, true);
  assert.equal(connection.state, 'disconnected');
  assert.equal(timers.length, 0);
  assert.deepEqual(states, ['connecting', 'connected', 'disconnected']);
  connection.connect('ws://127.0.0.1:1');
  sockets[1].onclose();
  connection.disconnect();
  assert.equal(timers[0].cancelled, true);
});

test('frames are handed on as bytes; console text is sent only while connected', () => {
  const { sockets, frames, connection } = setUp();
  connection.connect('ws://127.0.0.1:1');
  assert.equal(connection.send('CONIhello'), false);
  sockets[0].onopen();
  sockets[0].onmessage({ data: new Uint8Array([1, 2, 3]).buffer });
  sockets[0].onmessage({ data: 'text frames are not part of the protocol' });
  assert.deepEqual(frames, [[1, 2, 3]]);
  assert.equal(connection.send('CONIhello'), true);
  assert.deepEqual(sockets[0].sent, ['CONIhello']);
});

test('events of a replaced socket are ignored', () => {
  const { sockets, connection } = setUp();
  connection.connect('ws://127.0.0.1:1');
  const first = sockets[0];
  const onclose = first.onclose;
  connection.connect('ws://127.0.0.1:2');
  assert.equal(first.closed, true);
  onclose();
  assert.equal(connection.state, 'connecting');
  assert.equal(connection.url, 'ws://127.0.0.1:2');
});

test('the address shown to the user hides the access token, in the tooltip and in the error text', () => {
  const { sockets, connection } = setUp();
  const url = viewer.parseAddress('127.0.0.1', '17815', 's3cret&x=1').url;
  connection.connect(url);
  assert.equal(connection.url, url);  // the socket itself still carries it
  assert.equal(connection.shownUrl, 'ws://127.0.0.1:17815/?token=…');
  sockets[0].onerror();
  assert.equal(connection.lastError, 'could not reach ws://127.0.0.1:17815/?token=…');
  assert.doesNotMatch(connection.lastError, /s3cret/);
  for (const [address, shown] of [
    ['ws://127.0.0.1:1', 'ws://127.0.0.1:1'],
    ['ws://h:1/?a=1&token=abc&b=2', 'ws://h:1/?a=1&token=…&b=2'],
    ['ws://h:1/?token=', 'ws://h:1/?token=…'],
  ]) assert.equal(viewer.shownAddress(address), shown, address);
});

test('host and port are checked before connecting', () => {
  const { parseAddress } = viewer;
  assert.deepEqual(parseAddress('127.0.0.1', '17815'), { host: '127.0.0.1', port: 17815, url: 'ws://127.0.0.1:17815' });
  assert.equal(parseAddress(' localhost ', 80).url, 'ws://localhost:80');
  assert.equal(parseAddress('[::1]', '9000').url, 'ws://[::1]:9000');
  assert.equal(parseAddress('game-box.lan', '1').url, 'ws://game-box.lan:1');
  for (const [host, port, reason] of [
    ['', '17815', /not a host/], ['evil.example/path?', '1', /not a host/], ['a b', '1', /not a host/],
    ['user@host', '1', /not a host/], ['127.0.0.1', '0', /not a port/], ['127.0.0.1', '65536', /not a port/],
    ['127.0.0.1', '12ab', /not a port/], ['127.0.0.1', '', /not a port/],
  ]) assert.match(parseAddress(host, port).error ?? '', reason, `${host}:${port}`);
});

test('an access token goes into the WebSocket address, by default the one the page was opened with', () => {
  const { parseAddress } = viewer;
  assert.equal(parseAddress('127.0.0.1', '17815', 's3cret/+ t').url, 'ws://127.0.0.1:17815/?token=s3cret%2F%2B%20t');
  assert.equal(parseAddress('127.0.0.1', '17815', '').url, 'ws://127.0.0.1:17815');
  const saved = Object.getOwnPropertyDescriptor(globalThis, 'location');
  try {
    for (const [search, url] of [
      ['?host=game-box.lan&port=17815&token=abc%26d', 'ws://game-box.lan:17815/?token=abc%26d'],
      ['?host=game-box.lan&port=17815', 'ws://game-box.lan:17815'],
      ['', 'ws://game-box.lan:17815'],
    ]) {
      Object.defineProperty(globalThis, 'location', { value: { search }, configurable: true });
      assert.equal(parseAddress('game-box.lan', '17815').url, url, search);
    }
  } finally {
    if (saved) Object.defineProperty(globalThis, 'location', saved);
    else delete globalThis.location;
  }
});
