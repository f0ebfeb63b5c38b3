// Starts the end-to-end test application (the C program linking the shipped
// libvantrel.so, path in VTL_VIEWER_APP) and talks to it: its port, lines it
// prints, commands on its standard input, and a clean stop.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import net from 'node:net';
import assert from 'node:assert/strict';
import WebSocket from 'ws';

export function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class App {
  // env: more environment variables for the application.
  static async start(env = {}) {
    const app = new App();
    await app.#start(env);
    return app;
  }

  async #start(env) {
    const path = process.env.VTL_VIEWER_APP;
    if (!path) throw new Error('VTL_VIEWER_APP must name the test application');
    this.logDirectory = mkdtempSync(join(tmpdir(), 'vantrel-e2e-'));
    this.lines = [];
    this.waiters = [];
    this.stderr = '';
    this.process = spawn(path, [this.logDirectory], { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...env } });
    this.exited = new Promise((resolve) => this.process.on('exit', (code, signal) => resolve({ code, signal })));
    let pending = '';
    this.process.stdout.on('data', (data) => {
      pending += data;
      let end;
      while ((end = pending.indexOf('\n')) >= 0) {
        this.lines.push(pending.slice(0, end));
        pending = pending.slice(end + 1);
        this.#wake();
      }
    });
    this.process.stderr.on('data', (data) => { this.stderr += data; });
    // It binds its port itself, retrying while a port is taken; if it gives up, its standard error says why.
    const exitedEarly = this.exited.then(({ code, signal }) => {
      throw new Error(`the test application exited at start-up (${signal ?? `exit code ${code}`}):\n${this.stderr}`);
    });
    exitedEarly.catch(() => {});
    const ready = await Promise.race([this.waitForLine(/^READY (\d+)$/, 5000), exitedEarly]);
    this.port = Number(ready.match(/^READY (\d+)$/)[1]);
    this.url = `ws://127.0.0.1:${this.port}`;
  }

  #wake() {
    for (const waiter of [...this.waiters]) waiter();
  }

  // The first printed line matching pattern after the first `from` lines.
  waitForLine(pattern, ms, from = 0) {
    return withTimeout(new Promise((resolve) => {
      const check = () => {
        const line = this.lines.slice(from).find((l) => pattern.test(l));
        if (line === undefined) return false;
        this.waiters = this.waiters.filter((w) => w !== check);
        resolve(line);
        return true;
      };
      if (!check()) this.waiters.push(check);
    }), ms, `application line ${pattern}`);
  }

  command(text) {
    this.process.stdin.write(text + '\n');
  }

  async openDescriptors() {
    const from = this.lines.length;
    this.command('fds');
    // Long enough for a sanitized build on a loaded machine to finish queueing a flood of log lines first.
    const line = await this.waitForLine(/^FDS \d+$/, 60000, from);
    return Number(line.slice(4));
  }

  // Waits until the application holds exactly `expected` descriptors again.
  async settleDescriptors(expected, ms = 5000) {
    const deadline = Date.now() + ms;
    let count = await this.openDescriptors();
    while (count !== expected && Date.now() < deadline) {
      await sleep(50);
      count = await this.openDescriptors();
    }
    return count;
  }

  // The log file's records, as [id, Buffer of the whole message].
  records() {
    const files = readdirSync(this.logDirectory);
    if (files.length !== 1) throw new Error(`expected one log file, found ${files}`);
    const file = readFileSync(join(this.logDirectory, files[0]));
    if (file.subarray(0, 8).toString() !== 'VTLBLOGF') throw new Error('log file without its header');
    const records = [];
    for (let at = 8; at + 8 <= file.length;) {
      const size = file.readUInt32LE(at + 4);
      records.push([file.subarray(at, at + 4).toString(), file.subarray(at, at + size)]);
      at += size;
    }
    return records;
  }

  // Stops the application; resolves to its exit status and standard error.
  async stop() {
    this.command('quit');
    this.process.stdin.end();
    const status = await withTimeout(this.exited, 15000, 'application exit').catch((error) => {
      this.process.kill('SIGKILL');
      throw error;
    });
    return { ...status, stderr: this.stderr };
  }

  cleanUp() {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill('SIGKILL');
    rmSync(this.logDirectory, { recursive: true, force: true });
  }
}

// The text of a "LOGM" message.
export function logText(message) {
  return message.subarray(12, 12 + message.readUInt32LE(8)).toString();
}

export const PING = Buffer.from('PING\x08\x00\x00\x00', 'latin1');

// Connects with the ws client, waits for a "PING", closes; resolves when done.
export async function checkViewerServed(url, ms = 5000) {
  const socket = new WebSocket(url);
  try {
    await withTimeout(new Promise((resolve, reject) => {
      socket.on('message', (data, isBinary) => {
        if (isBinary && Buffer.from(data).equals(PING)) resolve();
      });
      socket.on('error', reject);
      socket.on('close', () => reject(new Error('closed before a PING')));
    }), ms, 'a PING from the server');
  } finally {
    socket.removeAllListeners('close');
    const closed = new Promise((resolve) => socket.on('close', resolve));
    socket.on('error', () => {});
    socket.close();
    // The server answers the viewer's close frame with its own (status
    // 1000); a connection dropped without one reads as 1006.
    const code = await withTimeout(closed, ms, 'the close of a served viewer');
    if (code !== 1000) throw new Error(`the server answered the close with status ${code}, not 1000`);
  }
}

export function chromiumPath() {
  return execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
}

// Raw clients for bad and hostile input: requests, frames and a plain TCP
// connection that sends them, whole or slowly.
export const KEY = 'dGhlIHNhbXBsZSBub25jZQ==';
export const upgrade = (headers = {}) => {
  const fields = { Host: '127.0.0.1', Upgrade: 'websocket', Connection: 'Upgrade', 'Sec-WebSocket-Key': KEY,
    'Sec-WebSocket-Version': '13', ...headers };
  return 'GET / HTTP/1.1\r\n' + Object.entries(fields).filter(([, v]) => v !== null).map(([k, v]) => `${k}: ${v}\r\n`).join('') + '\r\n';
};

// A client frame as browsers send it: final bit and opcode in firstByte, masked payload.
export function frame(payload, firstByte = 0x81) {
  const body = Buffer.from(payload);
  let header;
  if (body.length <= 125) header = Buffer.from([firstByte, 0x80 | body.length]);
  else if (body.length <= 65535) header = Buffer.from([firstByte, 0x80 | 126, body.length >> 8, body.length & 255]);
  else {
    header = Buffer.alloc(10);
    header[0] = firstByte;
    header[1] = 0x80 | 127;
    header.writeBigUInt64BE(BigInt(body.length), 2);
  }
  const mask = Buffer.from([0x12, 0x34, 0x56, 0x78]);
  return Buffer.concat([header, mask, Buffer.from(body.map((b, i) => b ^ mask[i % 4]))]);
}

export class Raw {
  constructor(port) {
    this.socket = net.connect(port, '127.0.0.1');
    this.socket.setNoDelay(true);
    this.received = Buffer.alloc(0);
    this.socket.on('data', (data) => { this.received = Buffer.concat([this.received, data]); });
    this.socket.on('error', () => {});
    this.closed = new Promise((resolve) => this.socket.on('close', resolve));
    this.connected = new Promise((resolve) => this.socket.on('connect', resolve));
  }
  send(bytes) { this.socket.write(bytes); }
  async sendSlowly(bytes, pieceSize, pauseMs) {
    const buffer = Buffer.from(bytes);
    for (let at = 0; at < buffer.length; at += pieceSize) {
      if (this.socket.destroyed) return;
      this.socket.write(buffer.subarray(at, at + pieceSize));
      await sleep(pauseMs);
    }
  }
  // Resolves once condition(bytes received so far) holds.
  waitFor(condition, ms, what) {
    return withTimeout((async () => { while (!condition(this.received)) await sleep(10); })(), ms, what);
  }
  async handshake(headers = {}) {
    await this.connected;
    this.send(upgrade(headers));
    await this.waitFor((received) => received.includes('\r\n\r\n'), 5000, 'the handshake reply');
    assert.match(this.received.toString('latin1'), /^HTTP\/1\.1 101 Switching Protocols\r\n/);
  }
  expectClosed(ms, what) { return withTimeout(this.closed, ms, `the server to close the connection: ${what}`); }
  end() { this.socket.destroy(); }
}

