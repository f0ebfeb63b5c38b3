// The name cache with a hand-driven clock and a recording sender: one "GSMP" per unknown hash, the rate limit,
// retries of unanswered requests, requests re-sent on a new connection, and the labels shown meanwhile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { viewer } from '../../support/viewer.mjs';

function setUp(options = {}) {
  const clock = { now: 0 };
  const sent = [];
  const cache = new viewer.NameCache({ now: () => clock.now, ...options });
  let accept = true;
  cache.setSender((text) => {
    if (accept) sent.push(text);
    return accept;
  });
  return { clock, sent, cache, refuse: (value) => { accept = !value; } };
}

test('an unknown hash is asked for once and shown as its hash until the name arrives', () => {
  const { sent, cache } = setUp();
  cache.want(0x1234ABCD);
  cache.want(0x1234ABCD);
  assert.equal(cache.label(0x1234ABCD), '#1234abcd');
  assert.equal(cache.name(0x1234ABCD), undefined);
  cache.pump();
  cache.pump();
  assert.deepEqual(sent, [`GSMP${0x1234ABCD}`]);
  const version = cache.version;
  cache.add(0x1234ABCD, 'Physics');
  assert.equal(cache.label(0x1234ABCD), 'Physics');
  assert.ok(cache.version > version);
  cache.want(0x1234ABCD);
  cache.pump();
  assert.equal(sent.length, 1);
  assert.equal(cache.pendingCount, 0);
});

test('the empty name (hash 0) is never asked for', () => {
  const { sent, cache } = setUp();
  cache.want(0);
  cache.pump();
  assert.deepEqual(sent, []);
  assert.equal(cache.name(0), '');
  assert.equal(cache.label(0), '(empty name)');
  assert.ok(cache.has(0));
});

test('a name that arrives before it is asked for is never asked for', () => {
  const { sent, cache } = setUp();
  cache.want(5);
  cache.add(5, 'five');
  cache.pump();
  assert.deepEqual(sent, []);
});

test('requests are rate-limited: a burst, then the refill rate', () => {
  const { clock, sent, cache } = setUp({ burst: 5, requestsPerSecond: 10 });
  for (let hash = 1; hash <= 100; hash++) cache.want(hash);
  assert.equal(cache.pump(), 5);
  assert.equal(cache.pump(), 0);
  clock.now += 1000;
  assert.equal(cache.pump(), 5);  // the bucket holds at most the burst
  clock.now += 300;
  assert.equal(cache.pump(), 3);
  assert.deepEqual(sent.slice(0, 3), ['GSMP1', 'GSMP2', 'GSMP3']);
  assert.equal(new Set(sent).size, sent.length);
});

test('without a sender nothing goes out; the hashes wait for the next connection', () => {
  const { sent, cache } = setUp();
  cache.setSender(null);
  cache.want(9);
  assert.equal(cache.pump(), 0);
  cache.setSender((text) => { sent.push(text); return true; });
  cache.pump();
  assert.deepEqual(sent, ['GSMP9']);
});

test('a refused send is tried again at the next pump', () => {
  const { sent, cache, refuse } = setUp();
  cache.want(3);
  refuse(true);
  assert.equal(cache.pump(), 0);
  refuse(false);
  assert.equal(cache.pump(), 1);
  assert.deepEqual(sent, ['GSMP3']);
});

test('an unanswered request is asked again after a pause, up to the attempt limit', () => {
  const { clock, sent, cache } = setUp({ retryAfterMs: 1000, maxAttempts: 3 });
  cache.want(77);
  cache.pump();
  for (let i = 0; i < 10; i++) {
    clock.now += 600;
    cache.pump();
  }
  assert.deepEqual(sent, ['GSMP77', 'GSMP77', 'GSMP77']);
  assert.equal(cache.label(77), '#0000004d');
});

test('requests in flight on a dropped connection are asked again on the next one', () => {
  const { sent, cache } = setUp();
  cache.want(1);
  cache.want(2);
  cache.pump();
  cache.add(1, 'one');
  cache.setSender((text) => { sent.push(text); return true; });
  cache.pump();
  assert.deepEqual(sent, ['GSMP1', 'GSMP2', 'GSMP2']);
});
