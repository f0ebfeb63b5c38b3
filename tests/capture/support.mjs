// What vantrel-capture's node tests share: running the program (VTL_CAPTURE) with a bounded wait, starting the
// real demo (VTL_DEMO) on a free loopback port, making a recording with the demo's own log, and temporary
// folders. Every process started here is stopped: by the test, and with SIGKILL if this process exits first.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { PORT_TAKEN, pickPort, startOnFreePort } from '../support/ports.mjs';
import { waitUntil } from '../support/wait.mjs';

export const capturePath = process.env.VTL_CAPTURE;
export const demoPath = process.env.VTL_DEMO;
if (!capturePath) throw new Error('VTL_CAPTURE must name the vantrel-capture program');

const RUN_MS = 60000;       // one run of vantrel-capture on a small file
const START_MS = 15000;     // from spawning the demo to its start-up message
const STOP_MS = 10000;      // from a signal to the exit

const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function temporaryFolder(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `vantrel-capture-${prefix}-`));
}

/* A loopback port nothing holds right now (for a program that must find nothing there). */
export const freePort = pickPort;

/* Starts a program with its output collected; `exited` resolves with { code, signal }. */
export function start(program, args) {
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(child);
  const handle = { child, stdout: '', stderr: '', exit: null };
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (data) => { handle.stdout += data; });
  child.stderr.on('data', (data) => { handle.stderr += data; });
  child.on('error', (failure) => { handle.stderr += `${failure.message}\n`; });
  handle.exited = new Promise((resolve) => child.on('close', (code, signal) => {
    running.delete(child);
    handle.exit = { code, signal };
    resolve(handle.exit);
  }));
  return handle;
}

/* Resolves with null after `ms` unless the promise settles first; the timer never outlives the wait. */
async function within(promise, ms) {
  let timer;
  const expired = new Promise((resolve) => { timer = setTimeout(() => resolve(null), ms); });
  try {
    return await Promise.race([promise, expired]);
  } finally {
    clearTimeout(timer);
  }
}

/* Waits for a started program to end by itself within `ms`, else kills it and fails. */
export async function finish(handle, ms, what) {
  const exit = await within(handle.exited, ms);
  if (exit) return exit;
  handle.child.kill('SIGKILL');
  await handle.exited;
  throw new Error(`${what} did not end within ${ms} ms and was killed:\n${handle.stderr}`);
}

/* Sends a signal and waits for the exit, with SIGKILL after a bounded wait. */
export async function stop(handle, signal = 'SIGINT') {
  if (!handle.exit) handle.child.kill(signal);
  return finish(handle, STOP_MS, `pid ${handle.child.pid} after ${signal}`);
}

/* Runs vantrel-capture to the end: { code, signal, stdout, stderr }. */
export async function capture(args, ms = RUN_MS) {
  const handle = start(capturePath, args);
  const exit = await finish(handle, ms, `vantrel-capture ${args.join(' ')}`);
  return { ...exit, stdout: handle.stdout, stderr: handle.stderr };
}

/* The demo on a free port, listening, with its log in `logFolder`: { demo, port }. */
export async function startDemo(logFolder, extraArgs) {
  if (!demoPath) throw new Error('VTL_DEMO must name the vantrel_demo program');
  const { port, value: demo } = await startOnFreePort(async (atPort) => {
    const demo = start(demoPath, [...extraArgs, '--port', String(atPort), '--log-dir', logFolder]);
    try {
      await waitUntil(() => {
        if (demo.stdout.includes('listens on port')) return true;
        if (demo.exit) throw new Error(`the demo exited at start-up with ${JSON.stringify(demo.exit)}:\n${demo.stderr}`);
        return false;
      }, START_MS, 'the demo to start');
      return demo;
    } catch (failure) {
      await stop(demo, 'SIGKILL');
      throw failure;
    }
  }, { what: 'the demo', portTaken: (failure) => PORT_TAKEN.test(failure.message) });
  return { demo, port };
}

/* The one .rbin file the demo's log left in a folder. */
export function demoLog(folder) {
  const files = fs.readdirSync(folder).filter((name) => name.endsWith('.rbin'));
  if (files.length !== 1) throw new Error(`the demo left ${files.length} .rbin files in ${folder}`);
  return path.join(folder, files[0]);
}

/* A recording made by the demo's in-process log over `seconds`, in a new folder inside `folder`. */
export async function demoRecording(folder, seconds = 2) {
  const logFolder = fs.mkdtempSync(path.join(folder, 'demo-log-'));
  const { demo } = await startDemo(logFolder, ['--seconds', String(seconds)]);
  const exit = await finish(demo, seconds * 1000 + START_MS, 'the recording demo');
  if (exit.code !== 0) throw new Error(`the demo ended with ${JSON.stringify(exit)}:\n${demo.stderr}`);
  return demoLog(logFolder);
}

export const hotChildPath = process.env.VTL_HOT_CHILD;

/* A recording of the hot-child program (WorldHit, merged, takes 95 % of each Frame), in a new folder inside
   `folder`: `slowdown` makes WorldHit that many times as long. */
export async function hotChildRecording(folder, { frames = 200, slowdown = 1 } = {}) {
  if (!hotChildPath) throw new Error('VTL_HOT_CHILD must name the capture_hot_child program');
  const logFolder = fs.mkdtempSync(path.join(folder, 'hot-child-'));
  const { value: exit } = await startOnFreePort(async (port) => {
    const run = start(hotChildPath, ['--log-dir', logFolder, '--port', String(port), '--frames', String(frames),
      '--slowdown', String(slowdown)]);
    const ended = await finish(run, RUN_MS, 'the hot-child program');
    if (ended.code !== 0) throw new Error(`the hot-child program ended with ${JSON.stringify(ended)}:\n${run.stderr}`);
    return ended;
  }, { what: 'the hot-child program', portTaken: (failure) => PORT_TAKEN.test(failure.message) });
  if (exit.code !== 0) throw new Error('the hot-child program failed');
  return demoLog(logFolder);
}

/* Exports a recording and returns the parsed JSON; fails on any exit status but 0. */
export async function exportChrome(recording, output) {
  const result = await capture(['export', '--format', 'chrome', recording, output]);
  if (result.code !== 0) throw new Error(`export exited with ${result.code}:\n${result.stderr}`);
  return JSON.parse(fs.readFileSync(output, 'utf8'));
}

export { waitUntil };
