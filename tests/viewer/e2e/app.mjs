// Starts the end-to-end test application (the C program linking the shipped
// libvantrel.so, path in VTL_VIEWER_APP) and talks to it: its port, lines it
// prints, commands on its standard input, and a clean stop.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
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
  static async start() {
    const app = new App();
    await app.#start();
    return app;
  }

  async #start() {
    const path = process.env.VTL_VIEWER_APP;
    if (!path) throw new Error('VTL_VIEWER_APP must name the test application');
    this.logDirectory = mkdtempSync(join(tmpdir(), 'vantrel-e2e-'));
    this.lines = [];
    this.waiters = [];
    this.stderr = '';
    this.process = spawn(path, [this.logDirectory], { stdio: ['pipe', 'pipe', 'pipe'] });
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
    await withTimeout(closed, ms, 'the close of a served viewer');
  }
}

export function chromiumPath() {
  return execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
}
