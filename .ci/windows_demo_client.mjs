// A WebSocket client on Linux (npm ws) against the demo running under Wine:
//   node .ci/windows_demo_client.mjs PORT
// Connects over loopback (retrying while Wine starts the demo), takes the
// handshake, needs sample trees ("SMPL") and their names ("SSMP") within
// the time limit, then closes with a close frame and needs the close answered.
import WebSocket from 'ws';

const port = Number(process.argv[2]);
const deadline = Date.now() + 90000;

function fail(text) {
  console.error(`windows demo client: ${text}`);
  process.exit(1);
}

async function connect() {
  for (;;) {
    const socket = new WebSocket(`ws://127.0.0.1:${port}/`);
    const opened = await new Promise((resolve) => {
      socket.once('open', () => resolve(true));
      socket.once('error', () => resolve(false));
    });
    if (opened) return socket;
    if (Date.now() > deadline) fail(`no handshake on port ${port}`);
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

const socket = await connect();
const seen = new Map();
let bytes = 0;
const wanted = ['SMPL', 'SSMP'];
await new Promise((resolve) => {
  const timer = setTimeout(resolve, Math.max(0, Math.min(30000, deadline - Date.now())));
  socket.on('message', (data) => {
    const message = Buffer.from(data);
    bytes += message.length;
    const id = message.subarray(0, 4).toString('latin1');
    seen.set(id, (seen.get(id) ?? 0) + 1);
    if (wanted.every((w) => seen.has(w)) && seen.get('SMPL') >= 10) {
      clearTimeout(timer);
      resolve();
    }
  });
});
const missing = wanted.filter((w) => !seen.has(w));
if (missing.length) fail(`no ${missing.join(', ')} message came (saw ${[...seen.keys()].join(', ') || 'nothing'})`);
const closed = new Promise((resolve) => socket.once('close', (code) => resolve(code)));
socket.close(1000);
const code = await Promise.race([closed, new Promise((resolve) => setTimeout(() => resolve('none'), 10000))]);
if (code !== 1000) fail(`the close frame was answered with ${code}`);
console.log(`windows demo client: ${seen.get('SMPL')} sample trees, ${bytes} bytes, ` +
  `messages ${[...seen.keys()].sort().join(' ')}; closed cleanly`);
