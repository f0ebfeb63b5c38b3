// Writes large, game-like recordings for the viewer's load test and benchmark, byte for byte as the library writes
// them ("VTLBLOGF", then "SSMP", "SMPL" and "LOGM" messages), straight into one buffer: the message builders of
// messages.mjs are made for small hand-built cases and would take longer than the viewer needs to load the result.
//
// Per 16.7 ms frame: a "Frame" tree on Main (7 samples, a merged DrawBatch ×8), a "PhysicsStep" tree on Physics
// (merged Integrate ×4 and Collide ×4), and one "WorkerFrame" tree of 20 jobs (61 samples) on each of four
// workers; a log line every 60 frames. Every 500th frame takes 40 ms and frame 777 takes 120 ms, so the frame graph
// has slow frames to find.
import fs from 'node:fs';
import { nameHash, sampleColour } from '../../support/messages.mjs';

const encoder = new TextEncoder();
const FRAME_US = 16667;
const WORKERS = ['Worker 1', 'Worker 2', 'Worker 3', 'Worker 4'];
const NAMES = ['Frame', 'Update', 'AI', 'Animation', 'Render', 'Cull', 'DrawBatch', 'PhysicsStep', 'Integrate',
  'Collide', 'WorkerFrame', 'Job', 'Read', 'Decompress'];
const h = Object.fromEntries(NAMES.map((name) => [name, nameHash(name)]));
const colours = new Map(NAMES.map((name) => [h[name], sampleColour(h[name])]));
export const SAMPLES_PER_FRAME = 7 + 3 + WORKERS.length * 61;
export const SLOW_FRAME = 777;

class Output {
  constructor(capacity) {
    this.bytes = new Uint8Array(capacity);
    this.view = new DataView(this.bytes.buffer);
    this.length = 0;
  }

  reserve(count) {
    if (this.length + count <= this.bytes.length) return;
    const bytes = new Uint8Array(Math.max(this.bytes.length * 2, this.length + count));
    bytes.set(this.bytes.subarray(0, this.length));
    this.bytes = bytes;
    this.view = new DataView(bytes.buffer);
  }

  u8(value) { this.view.setUint8(this.length, value); this.length += 1; }
  u32(value) { this.view.setUint32(this.length, value >>> 0, true); this.length += 4; }
  f64(value) { this.view.setFloat64(this.length, value, true); this.length += 8; }
  raw(bytes) { this.bytes.set(bytes, this.length); this.length += bytes.length; }
  align(start) { while ((this.length - start) & 3) this.u8(0); }
}

function nameMessage(out, name) {
  const text = encoder.encode(name);
  out.reserve(20 + text.length);
  const start = out.length;
  out.raw(encoder.encode('SSMP'));
  out.u32(0);
  out.u32(nameHash(name));
  out.u32(text.length);
  out.raw(text);
  out.align(start);
  out.view.setUint32(start + 4, out.length - start, true);
}

function logMessage(out, line) {
  const text = encoder.encode(line);
  out.reserve(16 + text.length);
  const start = out.length;
  out.raw(encoder.encode('LOGM'));
  out.u32(0);
  out.u32(text.length);
  out.raw(text);
  out.align(start);
  out.view.setUint32(start + 4, out.length - start, true);
}

/* A tree as nested arrays [hash, start, length, calls, children]: written in pre-order. */
function treeMessage(out, thread, root, count) {
  const name = encoder.encode(thread);
  out.reserve(24 + name.length + count * 56);
  const start = out.length;
  out.raw(encoder.encode('SMPL'));
  out.u32(0);
  out.u32(name.length);
  out.raw(name);
  out.u32(count);
  out.u32(0);
  out.align(start);
  const stack = [[root, 0]];
  while (stack.length > 0) {
    const [[hash, sampleStart, length, calls, children], depth] = stack.pop();
    let childTime = 0;
    for (const child of children) childTime += child[2];
    const [red, green, blue] = colours.get(hash);
    out.u32(hash);
    out.u32(0);
    out.u8(red);
    out.u8(green);
    out.u8(blue);
    out.u8(depth);
    out.f64(sampleStart);
    out.f64(length);
    out.f64(Math.max(length - childTime, 0));
    out.f64(0);
    out.u32(calls);
    out.u32(0);
    out.u32(children.length);
    for (let i = children.length - 1; i >= 0; i--) stack.push([children[i], depth + 1]);
  }
  out.view.setUint32(start + 4, out.length - start, true);
}

function frameLength(frame) {
  if (frame === SLOW_FRAME) return 120000;
  if (frame % 500 === 499) return 40000;
  return 9000 + (frame % 13) * 300;
}

/* The bytes of a recording of at least `samples` samples. */
export function largeRecording(samples = 3e6) {
  const frames = Math.ceil(samples / SAMPLES_PER_FRAME);
  const out = new Output(frames * SAMPLES_PER_FRAME * 56 + frames * 200 + 4096);
  out.raw(encoder.encode('VTLBLOGF'));
  for (const name of [...NAMES, 'Main', 'Physics', ...WORKERS]) nameMessage(out, name);
  for (let frame = 0; frame < frames; frame++) {
    const us = 1000 + frame * FRAME_US;
    const length = frameLength(frame);
    const update = length * 0.45;
    const render = length * 0.45;
    treeMessage(out, 'Main', [h.Frame, us, length, 1, [
      [h.Update, us + 10, update, 1, [[h.AI, us + 20, update * 0.4, 1, []], [h.Animation, us + 30 + update * 0.4, update * 0.5, 1, []]]],
      [h.Render, us + 20 + update, render, 1, [[h.Cull, us + 30 + update, render * 0.2, 1, []],
        [h.DrawBatch, us + 40 + update + render * 0.2, render * 0.7, 8, []]]],
    ]], 7);
    treeMessage(out, 'Physics', [h.PhysicsStep, us + 500, 1700, 1, [
      [h.Integrate, us + 510, 600, 4, []], [h.Collide, us + 660, 1000, 4, []]]], 3);
    WORKERS.forEach((worker, w) => {
      const jobs = [];
      for (let j = 0; j < 20; j++) {
        const jobStart = us + 200 + w * 37 + j * 700;
        jobs.push([h.Job, jobStart, 400 + ((frame + j) % 5) * 30, 1, [
          [h.Read, jobStart + 5, 100, 1, []], [h.Decompress, jobStart + 110, 250, 1, []]]]);
      }
      treeMessage(out, worker, [h.WorkerFrame, us + 150 + w * 37, 14300, 1, jobs], 61);
    });
    if (frame % 60 === 0) logMessage(out, `frame ${frame} done`);
  }
  return out.bytes.subarray(0, out.length);
}

export function writeLargeRecording(file, samples) {
  const bytes = largeRecording(samples);
  fs.writeFileSync(file, bytes);
  return { path: file, bytes: bytes.length, frames: Math.ceil(samples / SAMPLES_PER_FRAME) };
}
