// The node side of the retried bind: a program whose port is taken between the pick and its start is started again
// on another port, other failures are passed on, and giving up names the program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { PORT_ATTEMPTS, pickPort, startOnFreePort } from './ports.mjs';

const listen = (port) => new Promise((resolve, reject) => {
  const server = createServer();
  server.once('error', reject);
  server.listen(port, '127.0.0.1', () => resolve(server));
});
const close = (server) => new Promise((resolve) => server.close(resolve));
const portTaken = (failure) => failure.code === 'EADDRINUSE';

test('picked ports are spread below the range of outgoing connections', async () => {
  const first = Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]);
  const ports = new Set();
  for (let i = 0; i < 20; i++) {
    const port = await pickPort();
    assert.ok(port > 0 && port < first, `port ${port} below ${first}`);
    ports.add(port);
  }
  assert.ok(ports.size > 15, 'picks rarely meet');
});

test('a port taken before the program binds it is replaced by another', async () => {
  const tried = [];
  let intruder;
  const { port, value: server } = await startOnFreePort(async (atPort) => {
    tried.push(atPort);
    // Should a third program hold it already, it is taken all the same.
    if (tried.length === 1) intruder = await listen(atPort).catch(() => null);
    return listen(atPort);
  }, { what: 'the listener', portTaken });
  try {
    assert.equal(tried.length, 2);
    assert.notEqual(tried[0], tried[1]);
    assert.equal(server.address().port, port);
  } finally {
    await close(server);
    if (intruder) await close(intruder);
  }
});

test('giving up names the program and the last failure; other failures pass at once', async () => {
  let attempts = 0;
  const refused = () => { attempts++; throw Object.assign(new Error('refused'), { code: 'EADDRINUSE' }); };
  await assert.rejects(startOnFreePort(refused, { what: 'the refused program', portTaken }),
    new RegExp(`the refused program: no port could be bound in ${PORT_ATTEMPTS} attempts; the last failure:\\nrefused`));
  assert.equal(attempts, PORT_ATTEMPTS);

  attempts = 0;
  const broken = () => { attempts++; throw new Error('the program is missing'); };
  await assert.rejects(startOnFreePort(broken, { what: 'the broken program', portTaken }), /the program is missing/);
  assert.equal(attempts, 1);
});
