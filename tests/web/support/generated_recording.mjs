// Runs web_generate_recording (generate_recording.cpp: the library itself writes the file) into a folder of its
// own and returns { path, bytes, samples } of the recording it made. Bounded: a generator that does not finish
// within the time given is killed and the call fails, saying what it printed.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export function generateRecording(generator, directory, samples, { rate, timeoutMs = 120000 } = {}) {
  fs.mkdirSync(directory, { recursive: true });
  const args = ['--samples', String(samples), '--log-dir', directory];
  if (rate) args.push('--rate', String(rate));
  return new Promise((resolve, reject) => {
    const child = spawn(generator, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      const found = /^RECORDING (.+) (\d+) (\d+)$/m.exec(output);
      if (code !== 0 || !found) {
        reject(new Error(`${path.basename(generator)} ${args.join(' ')} ended with ${signal ?? code}: ${output.trim()}`));
        return;
      }
      resolve({ path: found[1], bytes: Number(found[2]), samples: Number(found[3]) });
    });
  });
}
