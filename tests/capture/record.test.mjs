// `vantrel-capture record` against the real demo. The round trip: the demo logs to its own .rbin file in-process
// while the recorder, joining a second late, records it live; decoded by the viewer's own decoder (web/js), both
// files hold the same trees, names, property snapshots and log lines over the time both cover, and the recorder's
// file names every hash although the names were sent before it joined. Then the ways a recording ends: Ctrl-C and
// the time limit (complete files), a profiler that dies (status 10, what arrived kept), nothing listening and a
// server that is not a profiler (status 9, no file).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createServer } from 'node:net';
import path from 'node:path';
import { viewer } from '../support/viewer.mjs';
import {
  capture, demoLog, demoPath, finish, freePort, sleep, start, startDemo, stop, temporaryFolder, waitUntil,
} from './support.mjs';

const folder = temporaryFolder('record');
after(() => fs.rmSync(folder, { recursive: true, force: true }));

const STATUS = { ok: 0, unreachable: 9, dropped: 10 };
const RECORD_SECONDS = 3;

/* A recording decoded by the viewer's reader: its names and its messages of each kind in order. */
function decode(file) {
  const { messages, error } = viewer.recording.readRecording(fs.readFileSync(file));
  assert.equal(error, null, `${file} decodes whole`);
  for (const message of messages) assert.equal(message.error, undefined, `${file}: ${message.id}: ${message.error}`);
  const names = new Map();
  for (const message of messages) if (message.id === 'SSMP') names.set(message.hash, message.name);
  return { names, messages, of: (id) => messages.filter((message) => message.id === id) };
}

function nameOf(names, hash) {
  assert.ok(names.has(hash), `hash ${hash} is named`);
  return names.get(hash);
}

/* A tree as text with every name resolved: equal texts are equal trees. */
function treeText({ names }, message) {
  const { SampleFields: F, SampleTimes: T } = viewer.protocol;
  const { tree } = message;
  const rows = [`${message.threadName}${message.partial ? ' (partial)' : ''}`];
  for (let i = 0; i < tree.count; i++) {
    const f = i * F.STRIDE;
    const t = i * T.STRIDE;
    rows.push(`${'  '.repeat(tree.fields[f + F.LEVEL])}${nameOf(names, tree.fields[f + F.NAME])} ` +
      `${viewer.protocol.sampleStart(tree, i)} ${tree.times[t + T.LENGTH]} ${tree.times[t + T.SELF]} x${tree.fields[f + F.CALLS]}`);
  }
  return rows.join('\n');
}

function snapshotText({ names }, message) {
  return [`frame ${message.frame}`, ...message.properties.slice(1).map((property) =>
    `${nameOf(names, property.nameHash)} ${property.type} ${property.value}`)].join('\n');
}

/* The recorded sequence must appear, unbroken, inside the demo's own. */
function assertContiguousRun(recorded, logged, what) {
  assert.ok(recorded.length > 0, `the recorder received ${what}`);
  const first = logged.indexOf(recorded[0]);
  assert.notEqual(first, -1, `the first recorded ${what} is in the demo's log:\n${recorded[0]}`);
  for (let i = 0; i < recorded.length; i++) {
    assert.equal(recorded[i], logged[first + i], `${what} ${i} of the recording matches the demo's log`);
  }
}

test('round trip: a live recording of the demo matches the demo\'s own log', async () => {
  const logFolder = fs.mkdtempSync(path.join(folder, 'demo-log-'));
  const { demo, port } = await startDemo(logFolder, ['--seconds', String(RECORD_SECONDS + 4)]);
  try {
    await sleep(1000); // join late: the names of the first samples were sent before
    const output = path.join(folder, 'live.rbin');
    const result = await capture(['record', '--port', String(port), '--seconds', String(RECORD_SECONDS), output],
      (RECORD_SECONDS + 20) * 1000);
    assert.equal(result.code, STATUS.ok, result.stderr);
    assert.match(result.stderr, /^vantrel-capture: recorded \d+ messages \(\d+\.\d+ MB\) in [34]\.\d s to /m);
    const exit = await finish(demo, 30000, 'the demo');
    assert.equal(exit.code, 0, demo.stderr);

    const live = decode(output);
    const logged = decode(demoLog(logFolder));
    for (const [hash, name] of live.names) {
      if (logged.names.has(hash)) assert.equal(name, logged.names.get(hash), `the name of ${hash}`);
    }
    const both = (id, text) => [live.of(id).map((m) => text(live, m)), logged.of(id).map((m) => text(logged, m))];
    assertContiguousRun(...both('SMPL', treeText), 'tree');
    assertContiguousRun(...both('PSNP', snapshotText), 'snapshot');
    assertContiguousRun(...both('LOGM', (_, m) => m.text), 'log line');
    assert.ok(live.of('SMPL').length > 100, 'about three seconds of trees');
    assert.ok([...live.names.values()].includes('Frame'), 'Frame, named before the recorder joined, was asked for');

    const info = await capture(['info', output]);
    assert.equal(info.code, STATUS.ok, info.stderr);
    assert.match(info.stdout, /thread Main: top \d+ names by self time/);
    assert.doesNotMatch(info.stdout, /#[0-9a-f]{8}/, 'every name resolved');
  } finally {
    await stop(demo);
  }
});

test('Ctrl-C and the time limit end a recording with a complete file; a profiler that dies leaves what arrived',
  async () => {
    const logFolder = fs.mkdtempSync(path.join(folder, 'demo-forever-'));
    const { demo, port } = await startDemo(logFolder, ['--forever']);
    try {
      const interrupted = path.join(folder, 'interrupted.rbin');
      const recorder = start(process.env.VTL_CAPTURE, ['record', '--port', String(port), interrupted]);
      await waitUntil(() => fs.existsSync(interrupted) && fs.statSync(interrupted).size > 10000, 15000,
        'the recording to grow');
      const exit = await stop(recorder, 'SIGINT');
      assert.equal(exit.code, STATUS.ok, recorder.stderr);
      const info = await capture(['info', interrupted]);
      assert.equal(info.code, STATUS.ok, `a complete file: ${info.stderr}`);
      assert.doesNotMatch(info.stdout, /cut short/);

      const timed = path.join(folder, 'timed.rbin');
      const started = Date.now();
      const limited = await capture(['record', '--port', String(port), '--seconds', '1', timed], 20000);
      assert.equal(limited.code, STATUS.ok, limited.stderr);
      assert.ok(Date.now() - started < 8000, 'the time limit ends it');
      assert.equal((await capture(['info', timed])).code, STATUS.ok);

      const dropped = path.join(folder, 'dropped.rbin');
      const watcher = start(process.env.VTL_CAPTURE, ['record', '--port', String(port), dropped]);
      await waitUntil(() => fs.existsSync(dropped) && fs.statSync(dropped).size > 10000, 15000, 'the recording to grow');
      await stop(demo, 'SIGKILL');
      const end = await finish(watcher, 15000, 'the recorder after the demo died');
      assert.equal(end.code, STATUS.dropped, watcher.stderr);
      assert.match(watcher.stderr,
        /the profiler at 127\.0\.0\.1:\d+ closed the connection after \d+\.\d s; the \d+ messages received are kept in /);
      const kept = await capture(['info', dropped]);
      assert.equal(kept.code, STATUS.ok, `what arrived is complete: ${kept.stderr}`);
      assert.match(kept.stdout, /thread Main/);
    } finally {
      await stop(demo, 'SIGKILL');
    }
  });

test('nothing listening, or a server that is not a profiler: status 9 and no file', async () => {
  const port = await freePort();
  const output = path.join(folder, 'never.rbin');
  const refused = await capture(['record', '--port', String(port), '--seconds', '1', output]);
  assert.equal(refused.code, STATUS.unreachable, refused.stderr);
  assert.match(refused.stderr,
    /^vantrel-capture: cannot reach a vantrel profiler at 127\.0\.0\.1:\d+: cannot connect: Connection refused\n$/);
  assert.equal(fs.existsSync(output), false);

  const replies = [
    { reply: 'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n',
      error: /refused the WebSocket upgrade: HTTP\/1\.1 404/ },
    { reply: 'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        'Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n', error: /does not carry the accept value/ },
  ];
  for (const { reply, error } of replies) {
    const server = createServer((socket) => {
      socket.on('data', (data) => { if (data.includes('\r\n\r\n')) socket.end(reply); });
      socket.on('error', () => {});
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const result = await capture(['record', '--port', String(server.address().port), output]);
      assert.equal(result.code, STATUS.unreachable, result.stderr);
      assert.match(result.stderr, error);
      assert.equal(fs.existsSync(output), false);
    } finally {
      await new Promise((resolve) => server.close(resolve));
    }
  }
});

test('a profiler that asks for an access token: refused without it, recorded with --token or VANTREL_TOKEN',
  async () => {
    const logFolder = temporaryFolder('record-token');
    const token = 'tok en/+&=';
    // The demo reads the token from its environment when it creates its instance; the recorder must not.
    process.env.VANTREL_TOKEN = token;
    let started;
    try {
      started = await startDemo(logFolder, ['--forever']);
    } finally {
      delete process.env.VANTREL_TOKEN;
    }
    const { demo, port } = started;
    try {
      const refused = path.join(folder, 'no-token.rbin');
      for (const args of [[], ['--token', 'wrong']]) {
        const result = await capture(['record', '--port', String(port), '--seconds', '1', ...args, refused], 20000);
        assert.equal(result.code, STATUS.unreachable, result.stderr);
        assert.match(result.stderr, /refused the WebSocket upgrade: HTTP\/1\.1 403 Forbidden/);
        assert.equal(fs.existsSync(refused), false);
        assert.equal(result.stderr.includes(token), false, 'no token in the messages');
      }
      const given = path.join(folder, 'token-given.rbin');
      const withOption = await capture(['record', '--port', String(port), '--seconds', '1', '--token', token, given],
        20000);
      assert.equal(withOption.code, STATUS.ok, withOption.stderr);
      assert.ok(decode(given).of('SMPL').length > 0, 'trees recorded');
      const fromEnvironment = path.join(folder, 'token-environment.rbin');
      process.env.VANTREL_TOKEN = token;
      let withVariable;
      try {
        withVariable = await capture(['record', '--port', String(port), '--seconds', '1', fromEnvironment], 20000);
      } finally {
        delete process.env.VANTREL_TOKEN;
      }
      assert.equal(withVariable.code, STATUS.ok, withVariable.stderr);
    } finally {
      await stop(demo);
      fs.rmSync(logFolder, { recursive: true, force: true });
    }
  });

// `record -- PROGRAM` starts the program on a free port and records it from its first frame to its last: the
// demo's own log and the recording hold the same frames, first and last included, and the recorder exits with
// the demo's status, 0, since the demo destroys its instance.
test('record -- PROGRAM records the demo from its first frame to its last and exits with its status', async () => {
  const logFolder = fs.mkdtempSync(path.join(folder, 'program-log-'));
  const output = path.join(folder, 'program.rbin');
  const result = await capture(['record', output, '--', demoPath, '--seconds', '2', '--log-dir', logFolder], 40000);
  assert.equal(result.code, STATUS.ok, result.stderr);
  const recorded = decode(output);
  const logged = decode(demoLog(logFolder));
  const { SampleFields: F } = viewer.protocol;
  const frames = (recording) => recording.of('SMPL').filter((message) => message.threadName === 'Main' &&
    !message.partial && recording.names.get(message.tree.fields[F.NAME]) === 'Frame');
  const mine = frames(recorded);
  const theirs = frames(logged);
  assert.ok(theirs.length > 60, `the demo made ${theirs.length} frames`);
  assert.equal(treeText(recorded, mine[0]), treeText(logged, theirs[0]), 'the first frame');
  assert.equal(treeText(recorded, mine.at(-1)), treeText(logged, theirs.at(-1)), 'the last frame');
  assert.equal(mine.length, theirs.length, 'every frame');
  fs.rmSync(logFolder, { recursive: true, force: true });
});
