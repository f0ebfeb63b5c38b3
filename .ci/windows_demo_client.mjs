// A WebSocket client on Linux (npm ws) against the demo running under Wine:
//   node .ci/windows_demo_client.mjs PORT
// Connects over loopback (retrying while Wine starts the demo), takes the
// handshake, needs sample trees ("SMPL") and property snapshots ("PSNP"),
// sends a console command and needs the demo's log line about it back
// ("LOGM"), then sends a close frame and needs the connection to end (the
// demo, as on Linux, ends it without a close frame of its own: code 1006).
import WebSocket from 'ws';

const port = Number(process.argv[2]);
const deadline = Date.now() + 90000;
const command = 'hello from linux';
const answer = `demo: received the console command "${command}"`;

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
let answered = false;
let commandSent = false;
await new Promise((resolve) => {
  const timer = setTimeout(resolve, Math.max(0, Math.min(30000, deadline - Date.now())));
  socket.on('message', (data) => {
    const message = Buffer.from(data);
    bytes += message.length;
    const id = message.subarray(0, 4).toString('latin1');
    seen.set(id, (seen.get(id) ?? 0) + 1);
    if (id === 'LOGM' && message.includes(answer)) answered = true;
    if (!commandSent && (seen.get('SMPL') ?? 0) >= 10 && seen.has('PSNP')) {
      socket.send(`CONI${command}`);
      commandSent = true;
    }
    if (answered) {
      clearTimeout(timer);
      resolve();
    }
  });
});
const missing = ['SMPL', 'PSNP'].filter((w) => !seen.has(w));
if (missing.length) fail(`no ${missing.join(', ')} message came (saw ${[...seen.keys()].join(', ') || 'nothing'})`);
if (!answered) fail(`the console command was not answered with "${answer}"`);
const closed = new Promise((resolve) => socket.once('close', (code) => resolve(code)));
socket.close(1000);
const code = await Promise.race([closed, new Promise((resolve) => setTimeout(() => resolve('none'), 10000))]);
if (code === 'none') fail('the connection stayed open after the close frame');
console.log(`windows demo client: ${seen.get('SMPL')} sample trees, ${bytes} bytes, ` +
  `messages ${[...seen.keys()].sort().join(' ')}, the console command answered; closed (${code})`);
