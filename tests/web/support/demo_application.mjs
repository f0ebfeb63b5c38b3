// The real demo as the application of the viewer's browser test: starts the vantrel_demo program named by
// VIEWER_E2E_DEMO with --forever on a free loopback port and a temporary log folder, and gives the browser test the
// interface of fake_application.mjs (see there). What the demo cannot do is left out: it sends no hand-made raw
// bytes, so the checks of malformed messages stay with the fake application.
//
// - Console input: the demo prints "console: <text>" for every command its console handler receives; that line on
//   its standard output is what waitForConsoleInput waits for.
// - Viewer connection: the demo does not say when a viewer comes or goes, so the established TCP connections on its
//   port are read from /proc/net/tcp.
// - Restart: the demo is stopped (SIGINT, as Ctrl-C) and started again on the same port.
// - Recording: a second demo runs for two seconds on another port and its .rbin file is the recording.
//
// Every demo started here is stopped: by stop(), and with SIGKILL if this process exits before that.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { PORT_TAKEN, startAgainOnPort, startOnFreePort as startOnPickedPort } from '../../support/ports.mjs';
import { waitUntil } from '../../support/wait.mjs';

const START_MS = 15000;     // from spawning the demo to its start-up message
const STOP_MS = 10000;      // from SIGINT to the demo's exit, then again after SIGKILL
const RECORD_SECONDS = 2;

const demoPath = process.env.VIEWER_E2E_DEMO;

const expected = {
  threadNames: ['Main', 'Physics', 'Tasks', 'Loader'],
  sampleNames: ['Frame', 'Render', 'DrawBatch', 'PhysicsStep', 'Collide', 'Subdivide', 'LoadAsset', 'Decompress'],
  logPattern: 'loaded asset \\d+',  // the loader thread logs a line every 50 ms
  propertyName: 'Frames',           // the frame counter: a new value every frame
  frameName: 'Frame',               // the most frequent top-level sample of the first thread (Main)
  mergedName: 'Collide',            // four substeps merged into one sample
  findName: 'DrawBatch',
  sparseThread: 'Loader',           // about 1 ms of work every 50 ms
  profilerThread: true,             // the profiler's own worker thread ("Vantrel") sends its trees too
};

const running = new Set();
process.on('exit', () => {
  for (const demo of running) demo.child.kill('SIGKILL');
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/* Starts one demo and resolves once it listens, or rejects with its output when it fails to start. Lines of its
   standard output go to onLine. */
function spawnDemo(args, onLine) {
  if (!demoPath) throw new Error('VIEWER_E2E_DEMO must name the vantrel_demo program');
  const child = spawn(demoPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const demo = { child, args, stdout: '', stderr: '', exit: null };
  running.add(demo);
  let partial = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (data) => {
    demo.stdout += data;
    const lines = (partial + data).split('\n');
    partial = lines.pop();
    for (const line of lines) onLine?.(line);
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (data) => { demo.stderr += data; });
  demo.exited = new Promise((resolve) => child.on('close', (code, signal) => {
    running.delete(demo);
    demo.exit = { code, signal };
    resolve(demo.exit);
  }));
  child.on('error', (failure) => { demo.stderr += `${failure.message}\n`; });
  demo.started = waitUntil(() => {
    if (demo.stdout.includes('listens on port')) return true;
    if (demo.exit) throw Object.assign(new Error(`the demo (${args.join(' ')}) exited at start-up with ${describe(demo.exit)}:\n${demo.stderr}`), { demo });
    return false;
  }, START_MS, `the demo (${args.join(' ')}) to start`);
  return demo;
}

const describe = ({ code, signal }) => (signal ? `signal ${signal}` : `exit code ${code}`);

/* Starts a demo and resolves to it once it listens; one that fails to start is stopped and the failure passed on. */
async function startDemo(args, onLine) {
  const demo = spawnDemo(args, onLine);
  try {
    await demo.started;
    return demo;
  } catch (failure) {
    await stopDemo(demo);
    throw failure;
  }
}

const portTaken = (failure) => PORT_TAKEN.test(failure.message);

/* Starts a demo on a free port, trying further ports while the chosen one turns out to be taken. */
async function startOnFreePort(makeArgs, onLine) {
  const { port, value: demo } = await startOnPickedPort((atPort) => startDemo(makeArgs(atPort), onLine),
    { what: 'the demo', portTaken });
  return { demo, port };
}

/* SIGINT as Ctrl-C, then SIGKILL after a bounded wait. Resolves with how the demo ended. */
async function stopDemo(demo) {
  if (!demo.exit) demo.child.kill('SIGINT');
  const timer = (ms) => sleep(ms).then(() => null);
  let exit = await Promise.race([demo.exited, timer(STOP_MS)]);
  if (exit) return { ...exit, killed: false };
  demo.child.kill('SIGKILL');
  exit = await Promise.race([demo.exited, timer(STOP_MS)]);
  if (!exit) throw new Error(`the demo (pid ${demo.child.pid}) did not end after SIGKILL`);
  return { ...exit, killed: true };
}

/* Established connections whose local end is 127.0.0.1:port: the demo's side of a viewer's connection. */
function establishedConnections(port) {
  const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  return fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((fields) => fields[1] === local && fields[3] === '01').length;
}

export async function startApplication() {
  const consoleInputs = [];
  const logDirectory = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-demo-live-'));
  const recordings = new Map();
  const onLine = (line) => {
    if (line.startsWith('console: ')) consoleInputs.push(line.slice('console: '.length));
  };
  const liveArgs = (port) => ['--forever', '--port', String(port), '--log-dir', logDirectory];
  let demo;
  let port;
  try {
    ({ demo, port } = await startOnFreePort(liveArgs, onLine));
  } catch (failure) {
    fs.rmSync(logDirectory, { recursive: true, force: true });
    throw failure;
  }
  let stopping = false;
  const watch = (current) => current.exited.then((exit) => {
    if (!stopping && current === demo) console.error(`the demo exited while the test ran (${describe(exit)}):\n${current.stderr}`);
  });
  watch(demo);

  /* Stops the live demo; a demo that had to be killed or that failed on its way out is an error. */
  const stopLive = async () => {
    stopping = true;
    const exit = await stopDemo(demo);
    stopping = false;
    if (exit.killed) throw new Error(`the demo did not end within ${STOP_MS} ms of SIGINT and was killed`);
    if (exit.code !== 0) throw new Error(`the demo ended with ${describe(exit)}:\n${demo.stderr}`);
  };

  const record = async (directory) => {
    const folder = fs.mkdtempSync(path.join(directory, 'demo-recording-'));
    const { demo: recorder } = await startOnFreePort(
      (atPort) => ['--seconds', String(RECORD_SECONDS), '--port', String(atPort), '--log-dir', folder]);
    const exit = await Promise.race([recorder.exited, sleep(RECORD_SECONDS * 1000 + START_MS).then(() => null)]);
    if (!exit) {
      await stopDemo(recorder);
      throw new Error(`the recording demo did not end after its ${RECORD_SECONDS} s`);
    }
    if (exit.code !== 0) throw new Error(`the recording demo ended with ${describe(exit)}:\n${recorder.stderr}`);
    const files = fs.readdirSync(folder).filter((name) => name.endsWith('.rbin'));
    if (files.length !== 1) throw new Error(`the recording demo left ${files.length} .rbin files in ${folder}`);
    return { path: path.join(folder, files[0]), expected };
  };

  return {
    get port() { return port; },
    expected,
    consoleInputs,
    get viewerConnected() { return establishedConnections(port) > 0; },
    waitForConsoleInput: (text, timeoutMs) =>
      waitUntil(() => consoleInputs.includes(text), timeoutMs, `the demo to print "console: ${text}"`),
    waitForViewer: (connected, timeoutMs) =>
      waitUntil(() => (establishedConnections(port) > 0) === connected, timeoutMs,
        connected ? 'a viewer connection to the demo' : 'the viewer to leave the demo'),
    /* Ctrl-C, then the demo again on the same port, as a user restarting it. */
    async restart(downMs = 1500) {
      await stopLive();
      await sleep(downMs);
      demo = await startAgainOnPort(() => startDemo(liveArgs(port), onLine), { portTaken });
      watch(demo);
    },
    /* One recording per folder: the test opens the same one twice. */
    makeRecording(directory) {
      if (!recordings.has(directory)) recordings.set(directory, record(directory));
      return recordings.get(directory);
    },
    async stop() {
      try {
        await stopLive();
      } finally {
        fs.rmSync(logDirectory, { recursive: true, force: true });
      }
    },
  };
}
