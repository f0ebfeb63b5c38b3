// A stand-in for a profiled application, for the viewer's browser test: a WebSocket server on a free loopback port
// that speaks the application's side of the protocol with messages built by the tests. It pings every second,
// streams sample trees of three threads, log lines and property snapshots at a steady frame rate, answers "GSMP"
// with "SSMP" for the names it knows, and records every "CONI" (logging it back, as the library does).
//
// The browser test talks to any application through this module's interface, so a fixture that starts the real
// demo can take its place (see VIEWER_E2E_APPLICATION in viewer.e2e.mjs):
//   startApplication({ port? }) -> {
//     port, expected: { threadNames, sampleNames, logPattern (a RegExp source), propertyName, frameName,
//       mergedName (a sample with merged calls), findName, sparseThread (a thread mostly idle) },
//     consoleInputs (every console text received, in order), viewerConnected,
//     waitForConsoleInput(text, timeoutMs), waitForViewer(connected, timeoutMs),
//     restart?(), sendRaw?(bytes), makeRecording(dir) -> { path, expected }, stop()
//   }
import { WebSocketServer } from 'ws';
import fs from 'node:fs/promises';
import path from 'node:path';
import * as build from '../../support/messages.mjs';
import { startAgainOnPort, startOnFreePort } from '../../support/ports.mjs';
import { waitUntil } from '../../support/wait.mjs';

const FRAME_MS = 16;
const PING_MS = 1000;

const THREADS = ['Main', 'Render Thread', 'Worker 1'];
const SAMPLE_NAMES = ['Frame', 'Update', 'Physics', 'AI', 'Render', 'Submit', 'Draw', 'Job', 'Decompress'];
const PROPERTY_NAMES = ['Frame', 'FrameCount', 'FrameTime', 'Balance', 'Memory', 'Allocated', 'Paused', 'Level name'];
const h = build.nameHash;

/* The names, trees, logs and properties of one frame of the pretend game, starting at `us`. */
export function frameMessages(frame, us, { drawCalls = 20, jobs = 8 } = {}) {
  const main = { hash: h('Frame'), start: us, length: 15000, children: [
    { hash: h('Update'), start: us + 100, length: 7000, children: [
      { hash: h('Physics'), start: us + 200, length: 3000 + (frame % 7) * 200, calls: 4 },
      { hash: h('AI'), start: us + 3600, length: 2500, recursion: 2, children: [
        { hash: h('AI'), start: us + 3700, length: 1200 }] },
    ] },
    { hash: h('Render'), start: us + 7500, length: 6000 },
  ] };
  const draws = Array.from({ length: drawCalls }, (_, i) => ({ hash: h('Draw'), start: us + 1000 + i * 600, length: 450 }));
  const render = { hash: h('Submit'), start: us + 800, length: drawCalls * 600 + 400, children: draws };
  const jobList = Array.from({ length: jobs }, (_, i) => ({ hash: h('Job'), start: us + i * 1700, length: 1500,
    children: [{ hash: h('Decompress'), start: us + i * 1700 + 100, length: 900 }] }));
  const messages = [
    build.sampleTree({ thread: 'Main', root: main }),
    build.sampleTree({ thread: 'Render Thread', root: render }),
    ...jobList.map((root) => build.sampleTree({ thread: 'Worker 1', root })),
    build.propertySnapshot({ frame, root: { children: [
      { nameHash: h('Frame'), type: build.PropertyType.GROUP, children: [
        { nameHash: h('FrameCount'), type: build.PropertyType.U32, value: frame, previousValue: frame - 1,
          previousValueFrame: Math.max(frame - 1, 0) },
        { nameHash: h('FrameTime'), type: build.PropertyType.F32, value: Math.fround(15 + 3 * Math.sin(frame / 10)) },
        { nameHash: h('Balance'), type: build.PropertyType.S64, value: -1 - (frame % 5) },
      ] },
      { nameHash: h('Memory'), type: build.PropertyType.GROUP, children: [
        { nameHash: h('Allocated'), type: build.PropertyType.U64, value: 1e6 + (frame % 50) * 4096 },
        { nameHash: h('Paused'), type: build.PropertyType.BOOL, value: 0 },
      ] },
      { nameHash: h('Level name'), type: 12 },
    ] } }),
  ];
  if (frame % 30 === 0) messages.push(build.logLine(`frame ${frame} finished`));
  return messages;
}

const knownNames = new Map([...THREADS, ...SAMPLE_NAMES, ...PROPERTY_NAMES].map((name) => [h(name), name]));

const expected = {
  threadNames: THREADS,
  sampleNames: ['Update', 'Physics', 'Draw'],
  logPattern: 'frame \\d+ finished',  // a line comes every 30 frames, whenever the viewer joined
  propertyName: 'FrameCount',
  frameName: 'Frame',
  mergedName: 'Physics',    // sent with a call count of 4
  findName: 'Draw',
  sparseThread: null,       // every thread is busy most of the time
};

export async function startApplication({ port = 0, drawCalls = 20, jobs = 8 } = {}) {
  const consoleInputs = [];
  const nameRequests = [];
  let server = null;
  let viewer = null;
  let frame = 0;
  const startedAt = Date.now();
  const nowUs = () => (Date.now() - startedAt) * 1000;

  const send = (bytes) => {
    if (viewer && viewer.readyState === viewer.OPEN) viewer.send(bytes);
  };

  const listen = (atPort) => new Promise((resolve, reject) => {
    const wss = new WebSocketServer({ host: '127.0.0.1', port: atPort });
    wss.once('listening', () => resolve(wss));
    wss.once('error', reject);
    wss.on('connection', (socket) => {
      // Like the library, serve one viewer at a time: the newest takes over.
      if (viewer) viewer.terminate();
      viewer = socket;
      socket.on('message', (data, isBinary) => {
        const text = isBinary ? '' : data.toString('utf8');
        if (text.startsWith('GSMP')) {
          const hash = Number(text.slice(4)) >>> 0;
          nameRequests.push(hash);
          if (knownNames.has(hash)) socket.send(build.sampleName(hash, knownNames.get(hash)));
        } else if (text.startsWith('CONI')) {
          consoleInputs.push(text.slice(4));
          socket.send(build.logLine('Console message received...'));
          socket.send(build.logLine(text.slice(4)));
        }
      });
      socket.on('close', () => { if (viewer === socket) viewer = null; });
    });
  });

  // A picked port rather than one the kernel chooses: those come from the range of outgoing connections, which
  // could take it while a restart has it closed.
  const portTaken = (failure) => failure.code === 'EADDRINUSE';
  server = port ? await listen(port)
    : (await startOnFreePort(listen, { what: 'the fake application', portTaken })).value;
  const boundPort = server.address().port;

  const frameTimer = setInterval(() => {
    frame++;
    for (const bytes of frameMessages(frame, nowUs(), { drawCalls, jobs })) send(bytes);
  }, FRAME_MS);
  const pingTimer = setInterval(() => send(build.ping()), PING_MS);

  const closeServer = () => new Promise((resolve) => {
    if (viewer) viewer.terminate();
    viewer = null;
    server.close(() => resolve());
  });

  return {
    port: boundPort,
    expected,
    consoleInputs,
    nameRequests,
    get frame() { return frame; },
    get viewerConnected() { return viewer !== null; },
    waitForConsoleInput: (text, timeoutMs) =>
      waitUntil(() => consoleInputs.includes(text), timeoutMs, `the console input "${text}"`),
    waitForViewer: (connected, timeoutMs) =>
      waitUntil(() => (viewer !== null) === connected, timeoutMs, connected ? 'a viewer' : 'the viewer to leave'),
    sendRaw: send,
    /* Stops listening and listens again on the same port, as a restarted application would. */
    async restart(downMs = 1500) {
      await closeServer();
      await new Promise((resolve) => setTimeout(resolve, downMs));
      server = await startAgainOnPort(() => listen(boundPort), { portTaken });
    },
    async makeRecording(directory) {
      // As in a real recording, every name is there before the first message that uses it.
      const messages = [...knownNames].map(([hash, name]) => build.sampleName(hash, name));
      messages.push(build.logLine('recording started'));
      for (let f = 1; f <= 120; f++) messages.push(...frameMessages(f, 5e6 + f * 16000, { drawCalls, jobs }));
      const file = path.join(directory, 'fake-application.rbin');
      await fs.writeFile(file, build.recording(messages));
      return { path: file, expected: { ...expected, logPattern: 'recording started' } };
    },
    async stop() {
      clearInterval(frameTimer);
      clearInterval(pingTimer);
      await closeServer();
    },
  };
}
