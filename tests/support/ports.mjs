// Loopback ports for the end-to-end scripts, the same way ports.h gives them to the C and C++ tests: a port that was
// free a moment ago can be taken by another process before the program under test binds it, so a program is started
// on a picked port and, while it reports that the port was taken, started again on a new one, a bounded number of
// times; giving up says what was tried. Ports come from below the range the kernel gives outgoing connections.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { randomInt } from 'node:crypto';

export const PORT_ATTEMPTS = 20;
const LOWEST_PORT = 20000;
const CANDIDATES = 200;

/* The profiler's text for a listening socket it could not bind, as the programs under test print it. */
export const PORT_TAKEN = /Can't bind a socket for the server/;

function firstEphemeralPort() {
  try {
    const first = Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]);
    return Number.isInteger(first) ? first : 32768;
  } catch {
    return 32768;
  }
}

/* Listens on port (0: the kernel chooses) on every local address and closes again; the port it had, or 0. */
function bindOnce(port) {
  return new Promise((resolve) => {
    const server = createServer();
    server.once('error', () => resolve(0));
    server.listen({ port, host: '0.0.0.0', exclusive: true }, () => {
      const bound = server.address().port;
      server.close(() => resolve(bound));
    });
  });
}

/* A port nothing holds on any local address right now. */
export async function pickPort() {
  const first = firstEphemeralPort();
  if (first >= LOWEST_PORT + 1000) {
    for (let i = 0; i < CANDIDATES; i++) {
      const port = await bindOnce(randomInt(LOWEST_PORT, first));
      if (port) return port;
    }
  }
  const port = await bindOnce(0);
  if (!port) throw new Error('no free loopback port could be found');
  return port;
}

/* Resolves to { port, value } with value = await start(port) on the first picked port where start succeeds. A
   rejection for which portTaken(error) holds is retried on a new port, up to PORT_ATTEMPTS ports; any other rejection
   is passed on. `what` names the program in the message of giving up. */
export async function startOnFreePort(start, { what, portTaken }) {
  let last;
  for (let attempt = 1; attempt <= PORT_ATTEMPTS; attempt++) {
    const port = await pickPort();
    try {
      return { port, value: await start(port) };
    } catch (failure) {
      if (!portTaken(failure)) throw failure;
      last = failure;
    }
  }
  throw new Error(`${what}: no port could be bound in ${PORT_ATTEMPTS} attempts; the last failure:\n${last?.message}`);
}

/* Resolves to await start() for a program started again on the port it had before (a restart): while portTaken
   holds for its failure, another program may hold the port for a moment, so it is tried again after a pause, up to
   `attempts` times. */
export async function startAgainOnPort(start, { portTaken, attempts = 5, pauseMs = 200 }) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await start();
    } catch (failure) {
      if (attempt >= attempts || !portTaken(failure)) throw failure;
      await new Promise((resolve) => setTimeout(resolve, pauseMs));
    }
  }
}
