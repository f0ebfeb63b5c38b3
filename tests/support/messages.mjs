// Builds the application's side of the viewer protocol byte for byte, for the viewer's tests: "PING", "SSMP",
// "LOGM", "SMPL" and "PSNP" messages, whole recordings, and deliberately broken variants. Used by the unit tests
// and by the fake application the browser test talks to. Every number is little-endian; 64-bit values are doubles.

const encoder = new TextEncoder();

export class ByteWriter {
  constructor() {
    this.bytes = new Uint8Array(256);
    this.view = new DataView(this.bytes.buffer);
    this.length = 0;
  }

  reserve(count) {
    if (this.length + count <= this.bytes.length) return;
    let size = this.bytes.length * 2;
    while (size < this.length + count) size *= 2;
    const bytes = new Uint8Array(size);
    bytes.set(this.bytes.subarray(0, this.length));
    this.bytes = bytes;
    this.view = new DataView(bytes.buffer);
  }

  u8(value) { this.reserve(1); this.view.setUint8(this.length, value); this.length += 1; return this; }
  u32(value) { this.reserve(4); this.view.setUint32(this.length, value >>> 0, true); this.length += 4; return this; }
  f64(value) { this.reserve(8); this.view.setFloat64(this.length, value, true); this.length += 8; return this; }
  raw(bytes) { this.reserve(bytes.length); this.bytes.set(bytes, this.length); this.length += bytes.length; return this; }
  text(text) { return this.raw(encoder.encode(text)); }
  zeros(count) { this.reserve(count); this.bytes.fill(0, this.length, this.length + count); this.length += count; return this; }
  alignFrom(start) { return this.zeros((4 - ((this.length - start) & 3)) & 3); }
  result() { return this.bytes.slice(0, this.length); }
}

/* One framed message: id, size of the whole message, body, zero bytes to a multiple of 4. */
export function message(id, body = new Uint8Array(0)) {
  const writer = new ByteWriter().text(id).u32(0).raw(body).alignFrom(0);
  writer.view.setUint32(4, writer.length, true);
  return writer.result();
}

export const ping = () => message('PING');

export function sampleName(hash, name) {
  const bytes = encoder.encode(name);
  return message('SSMP', new ByteWriter().u32(hash).u32(bytes.length).raw(bytes).result());
}

export function logLine(text) {
  const bytes = encoder.encode(text);
  return message('LOGM', new ByteWriter().u32(bytes.length).raw(bytes).result());
}

/* The display colour the application derives from a name hash: a pale hue, each channel 153 to 255. */
export function sampleColour(hash) {
  const hue = hash / 0xFFFFFFFF;
  return [0, 4, 2].map((offset) => {
    let x = Math.abs(((6 * hue + offset) % 6) - 3) - 1;
    x = Math.min(Math.max(x, 0), 1);
    const s = x * x * (3 - 2 * x);
    return Math.min(Math.max(Math.trunc((0.6 + 0.4 * s) * 255), 0), 255);
  });
}

// Both walks use an explicit stack: the tests build trees nested thousands deep.
function preOrder(root, visit) {
  const stack = [[root, 0]];
  while (stack.length > 0) {
    const [sample, depth] = stack.pop();
    visit(sample, depth);
    const children = sample.children ?? [];
    for (let i = children.length - 1; i >= 0; i--) stack.push([children[i], depth + 1]);
  }
}

function writeSample(writer, sample, depth) {
  const children = sample.children ?? [];
  const childTime = children.reduce((sum, child) => sum + child.length, 0);
  const [red, green, blue] = sample.colour ?? sampleColour(sample.hash);
  writer.u32(sample.hash).u32(sample.id ?? 0).u8(red).u8(green).u8(blue).u8(depth & 255)
    .f64(sample.start).f64(sample.length).f64(sample.self ?? Math.max(sample.length - childTime, 0)).f64(0)
    .u32(sample.calls ?? 1).u32(sample.recursion ?? 0).u32(sample.childCount ?? children.length);
}

/* A sample tree: root = { hash, start, length, self?, calls?, recursion?, colour?, children?: [...] }.
 * `count` overrides the sample count in the header (to build contradicting messages). */
export function sampleTree({ thread, root, partial = false, count }) {
  const name = encoder.encode(thread);
  let samples = 0;
  preOrder(root, () => samples++);
  const writer = new ByteWriter().text('SMPL').u32(0).u32(name.length).raw(name)
    .u32(count ?? samples).u32(partial ? 1 : 0);
  writer.alignFrom(0);
  preOrder(root, (sample, depth) => writeSample(writer, sample, depth));
  writer.alignFrom(0);
  writer.view.setUint32(4, writer.length, true);
  return writer.result();
}

export const PropertyType = { GROUP: 0, BOOL: 1, S32: 2, U32: 3, F32: 4, S64: 5, U64: 6, F64: 7 };

export function pathHash(parentPath, nameHash) {
  return (parentPath ^ ((nameHash + 0x9E3779B9 + ((parentPath << 6) >>> 0) + (parentPath >>> 2)) >>> 0)) >>> 0;
}

/* A property snapshot. `root` = { children: [...] }; every property is
 * { nameHash, type, value?, previousValue?, previousValueFrame?, children?: [...], pathHash?, childCount? }.
 * Values are the numbers the application sends (a signed 64-bit value arrives as its signed number). */
export function propertySnapshot({ frame, root }) {
  const records = [];
  const walk = (property, parentPath, depth) => {
    const path = depth === 0 ? 0 : property.pathHash ?? pathHash(parentPath, property.nameHash);
    records.push({ ...property, path, depth });
    for (const child of property.children ?? []) walk(child, path, depth + 1);
  };
  walk({ nameHash: 0, type: PropertyType.GROUP, ...root }, 0, 0);
  const writer = new ByteWriter().text('PSNP').u32(0).u32(records.length).u32(frame);
  for (const record of records) {
    writer.u32(record.depth === 0 ? 0 : record.nameHash).u32(record.path).u32(((record.depth & 255) << 24) >>> 0)
      .u32(record.type);
    if (record.type === PropertyType.GROUP) writer.zeros(16);
    else if (record.type <= PropertyType.F64) writer.f64(record.value ?? 0).f64(record.previousValue ?? 0);
    writer.u32(record.previousValueFrame ?? 0).u32(record.childCount ?? (record.children ?? []).length);
  }
  writer.alignFrom(0);
  writer.view.setUint32(4, writer.length, true);
  return writer.result();
}

export function concat(...parts) {
  const writer = new ByteWriter();
  for (const part of parts) writer.raw(part);
  return writer.result();
}

/* A recording: "VTLBLOGF", then the messages back to back. */
export function recording(messages) {
  return concat(encoder.encode('VTLBLOGF'), ...messages);
}

/* A stable, non-zero 32-bit id for a name. The viewer treats name hashes as opaque, so any such function serves. */
export function nameHash(name) {
  let hash = 0x811C9DC5;
  for (const byte of encoder.encode(name)) hash = Math.imul(hash ^ byte, 0x01000193) >>> 0;
  return hash || 1;
}
