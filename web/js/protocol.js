/* Protocol decoding: turns the bytes the profiled application sends (the payload of one WebSocket binary frame,
 * or the body of a recording) into plain message records, and builds the console messages the viewer sends back.
 * Pure code: no DOM, no sockets, no clock. The connection, the recording reader and the tests call it on whatever
 * thread they run on. It never throws past its entry points on bad input: a message whose body contradicts its
 * declared size becomes a record with an `error` text so that callers can count it and go on with the next one,
 * and a stream whose framing is broken ends with an `error` the caller reports.
 *
 * A message is a 4-character id, a u32 size counting the whole message (header and alignment included), a body,
 * and zero bytes up to a multiple of 4. Every number is little-endian; every 64-bit time or value is a double. */
(function (viewer) {
  'use strict';

  const HEADER_SIZE = 8;
  const SAMPLE_RECORD_SIZE = 56;
  const PROPERTY_RECORD_SIZE = 40;
  const PROPERTY_RECORD_WITHOUT_VALUES_SIZE = 24;
  const MAX_CONSOLE_MESSAGE_BYTES = 1022;

  // Decoded sample trees are stored as two interleaved typed arrays per tree instead of one object per sample:
  // the timeline keeps hundreds of thousands of samples, and this keeps them compact and quick to walk. The
  // profiler sends whole microseconds: a tree whose times are all whole and within 2^32 µs (71 minutes) of its
  // start keeps them in a Uint32Array, starts counted from the tree's `timeBase`; any other tree keeps its doubles
  // as they came, with a `timeBase` of 0. Either way a start is timeBase + times[START] (sampleStart), exactly.
  const SampleTimes = Object.freeze({ START: 0, LENGTH: 1, SELF: 2, STRIDE: 3 });
  const MAX_COMPACT_TIME = 0xFFFFFFFF;
  // A large recording holds tens of millions of samples, so each keeps only what cannot be worked out cheaply: the
  // parent is the latest sample one level up (in pre-order), and the recursion depth, rarely above a few, shares
  // the colour's word.
  const SampleFields = Object.freeze({
    NAME: 0,       // name hash
    COLOUR: 1,     // 0xRRGGBB in the low 24 bits (sampleColour); the recursion depth above them (sampleRecursion)
    LEVEL: 2,      // nesting level, 0 for the top-level sample
    CALLS: 3,      // call count
    END: 4,        // index one past the last sample of this sample's subtree
    STRIDE: 5,
  });
  const NO_PARENT = 0xFFFFFFFF;
  const COLOUR_MASK = 0xFFFFFF;
  const RECURSION_SHIFT = 24;
  const RECURSION_HELD = 0xFF;  // depths from this one on are kept in the tree's `recursions` map instead

  function sampleStart(tree, index) { return tree.timeBase + tree.times[index * SampleTimes.STRIDE + SampleTimes.START]; }

  /* The stored times of a tree, from the `count` samples' start, length and self time in `decoded`: whole
   * microseconds in a Uint32Array where they all fit, else the doubles. Gives [times, timeBase]. */
  function storedTimes(decoded, count) {
    const base = decoded[SampleTimes.START];
    let whole = true;
    for (let i = 0; i < count * SampleTimes.STRIDE; i += SampleTimes.STRIDE) {
      const start = decoded[i + SampleTimes.START] - base;
      const length = decoded[i + SampleTimes.LENGTH];
      const self = decoded[i + SampleTimes.SELF];
      if (!(start >= 0 && start <= MAX_COMPACT_TIME && length <= MAX_COMPACT_TIME && self <= MAX_COMPACT_TIME &&
        Number.isInteger(start) && Number.isInteger(length) && Number.isInteger(self) && Number.isInteger(base))) {
        whole = false;
        break;
      }
    }
    const length = count * SampleTimes.STRIDE;
    if (!whole) {
      const times = carveTimes.take(length);
      times.set(decoded.subarray(0, length));
      return [times, 0];
    }
    const times = carveWholeTimes.take(length);
    for (let i = 0; i < length; i += SampleTimes.STRIDE) {
      times[i + SampleTimes.START] = decoded[i + SampleTimes.START] - base;
      times[i + SampleTimes.LENGTH] = decoded[i + SampleTimes.LENGTH];
      times[i + SampleTimes.SELF] = decoded[i + SampleTimes.SELF];
    }
    return [times, base];
  }

  function sampleColour(fields, index) { return fields[index * SampleFields.STRIDE + SampleFields.COLOUR] & COLOUR_MASK; }

  /* The maximum recursion depth the sender gave the sample. */
  function sampleRecursion(tree, index) {
    const packed = tree.fields[index * SampleFields.STRIDE + SampleFields.COLOUR] >>> RECURSION_SHIFT;
    return packed < RECURSION_HELD ? packed : tree.recursions.get(index);
  }

  /* Whether the sample merged repeated calls (merged recursion keeps the time of its outermost call). */
  function isMergedAt(fields, index) {
    const f = index * SampleFields.STRIDE;
    return fields[f + SampleFields.CALLS] > 1 && fields[f + SampleFields.COLOUR] >>> RECURSION_SHIFT === 0;
  }

  /* The index of the sample's parent, or NO_PARENT for the top-level one: found by walking down from the top,
   * skipping the siblings' subtrees (for single lookups; a walk over a whole tree keeps the latest sample per level
   * instead). */
  function sampleParent(tree, index) {
    const { fields } = tree;
    if (index === 0) return NO_PARENT;
    let parent = 0;
    for (;;) {
      let child = parent + 1;
      while (fields[child * SampleFields.STRIDE + SampleFields.END] <= index) child = fields[child * SampleFields.STRIDE + SampleFields.END];
      if (child === index) return parent;
      parent = child;
    }
  }

  const PropertyType = Object.freeze({
    GROUP: 0, BOOL: 1, S32: 2, U32: 3, F32: 4, S64: 5, U64: 6, F64: 7,
  });
  const PROPERTY_TYPE_NAMES = ['group', 'bool', 's32', 'u32', 'f32', 's64', 'u64', 'f64'];

  /* Typed arrays for small trees cut out of shared blocks. A buffer of its own costs each tree's two arrays a
   * separate allocation and an ArrayBuffer object, several hundred bytes a tree, more than a small tree's samples
   * take; a view into a block costs only the view. A block lives while any tree cut from it does: trees leave the
   * stores oldest first, so blocks go in the order they were filled. */
  class BlockCarver {
    constructor(type, blockBytes = 1 << 20) {
      this.type = type;
      this.blockLength = blockBytes / type.BYTES_PER_ELEMENT;
      this.block = null;
      this.used = 0;
    }

    take(length) {
      if (length > this.blockLength >> 3) return new this.type(length);
      if (!this.block || this.used + length > this.blockLength) {
        this.block = new ArrayBuffer(this.blockLength * this.type.BYTES_PER_ELEMENT);
        this.used = 0;
      }
      const array = new this.type(this.block, this.used * this.type.BYTES_PER_ELEMENT, length);
      this.used += length;
      return array;
    }
  }
  const carveTimes = new BlockCarver(Float64Array);
  const carveWholeTimes = new BlockCarver(Uint32Array);
  // A tree's times as they came, before they are stored: one array for every tree up to a size, so that the big
  // trees a program sends now and then do not stay held after they are gone.
  const KEPT_DECODED_TIMES = 3 << 16;
  let decodedTimes = new Float64Array(3 * 1024);
  function decodedTimesFor(length) {
    if (length <= decodedTimes.length) return decodedTimes;
    if (length > KEPT_DECODED_TIMES) return new Float64Array(length);
    decodedTimes = new Float64Array(Math.min(2 * length, KEPT_DECODED_TIMES));
    return decodedTimes;
  }
  const carveFields = new BlockCarver(Uint32Array);
  const carveTotals = new BlockCarver(Float64Array);
  const carveBytes = new BlockCarver(Uint8Array);

  /* A program has a few threads and sends hundreds of thousands of trees: each tree names its thread with the one
   * string already held for it. */
  const threadNames = new Map();
  function internThreadName(name) {
    const known = threadNames.get(name);
    if (known !== undefined) return known;
    if (threadNames.size < 4096) threadNames.set(name, name);
    return name;
  }

  const textDecoder = new TextDecoder('utf-8', { fatal: false });
  const textEncoder = new TextEncoder();

  class DecodeError extends Error {}

  // Reads little-endian fields of one message; every read is checked against the message's end.
  class Reader {
    constructor(view, position, end) {
      this.view = view;
      this.position = position;
      this.end = end;
    }

    need(count, what) {
      if (count > this.end - this.position) {
        throw new DecodeError(`${what} needs ${count} bytes but only ${this.end - this.position} remain`);
      }
    }

    u8(what) { this.need(1, what); return this.view.getUint8(this.position++); }

    u32(what) {
      this.need(4, what);
      const value = this.view.getUint32(this.position, true);
      this.position += 4;
      return value;
    }

    f64(what) {
      this.need(8, what);
      const value = this.view.getFloat64(this.position, true);
      this.position += 8;
      return value;
    }

    text(length, what) {
      this.need(length, what);
      const bytes = new Uint8Array(this.view.buffer, this.view.byteOffset + this.position, length);
      this.position += length;
      return textDecoder.decode(bytes);
    }
  }

  function idText(view, position) {
    let id = '';
    for (let i = 0; i < 4; i++) {
      const code = view.getUint8(position + i);
      id += code >= 0x20 && code < 0x7F ? String.fromCharCode(code) : `\\x${code.toString(16).padStart(2, '0')}`;
    }
    return id;
  }

  function decodeNameMessage(reader) {
    const hash = reader.u32('name hash');
    const length = reader.u32('name length');
    return { hash, name: reader.text(length, 'name text') };
  }

  function decodeLogMessage(reader) {
    const length = reader.u32('log text length');
    return { text: reader.text(length, 'log text') };
  }

  function decodeSampleTreeMessage(reader, messageStart) {
    const nameLength = reader.u32('thread name length');
    const threadName = internThreadName(reader.text(nameLength, 'thread name'));
    const count = reader.u32('sample count');
    const partial = reader.u32('partial-tree flag') !== 0;
    const padding = (4 - ((reader.position - messageStart) & 3)) & 3;
    reader.need(padding, 'alignment');
    reader.position += padding;

    const room = Math.floor((reader.end - reader.position) / SAMPLE_RECORD_SIZE);
    if (count === 0) throw new DecodeError('the tree declares no samples');
    if (count > room) throw new DecodeError(`the tree declares ${count} samples but has room for ${room}`);

    const decoded = decodedTimesFor(count * SampleTimes.STRIDE);
    const fields = carveFields.take(count * SampleFields.STRIDE);
    // Explicit stack instead of recursion: a hostile or corrupt tree may nest as deep as it has records.
    const openIndex = [];
    const childrenLeft = [];
    let recursions = null;
    let maxLevel = 0;
    let next = 0;

    // Every record lies inside the message (count <= room above), so they are read straight from the view; this
    // loop runs once per sample of every tree, millions of times for a large recording.
    const view = reader.view;
    const readSample = () => {
      const index = next++;
      const t = index * SampleTimes.STRIDE;
      const f = index * SampleFields.STRIDE;
      const at = reader.position;
      reader.position += SAMPLE_RECORD_SIZE;
      fields[f + SampleFields.NAME] = view.getUint32(at, true);
      // at + 4: the sample id; at + 11: the sender's depth, which wraps at 256 (the nesting below is authoritative)
      const start = view.getFloat64(at + 12, true);
      const length = view.getFloat64(at + 20, true);
      const self = view.getFloat64(at + 28, true);
      if (!(start >= 0 && start < Infinity)) throw new DecodeError(`sample start is ${start}`);
      if (!(length >= 0 && length < Infinity)) throw new DecodeError(`sample length is ${length}`);
      if (!(self >= 0 && self < Infinity)) throw new DecodeError(`sample self time is ${self}`);
      decoded[t + SampleTimes.START] = start;
      decoded[t + SampleTimes.LENGTH] = length;
      decoded[t + SampleTimes.SELF] = self;
      // at + 36: reserved
      fields[f + SampleFields.CALLS] = view.getUint32(at + 44, true);
      const recursion = view.getUint32(at + 48, true);
      const children = view.getUint32(at + 52, true);
      if (recursion >= RECURSION_HELD) (recursions ??= new Map()).set(index, recursion);
      fields[f + SampleFields.COLOUR] = ((Math.min(recursion, RECURSION_HELD) << RECURSION_SHIFT) |
        (view.getUint8(at + 8) << 16) | (view.getUint8(at + 9) << 8) | view.getUint8(at + 10)) >>> 0;
      fields[f + SampleFields.LEVEL] = openIndex.length;
      if (openIndex.length > maxLevel) maxLevel = openIndex.length;
      openIndex.push(index);
      childrenLeft.push(children);
    };

    readSample();
    while (openIndex.length > 0) {
      const top = openIndex.length - 1;
      if (childrenLeft[top] === 0) {
        fields[openIndex[top] * SampleFields.STRIDE + SampleFields.END] = next;
        openIndex.pop();
        childrenLeft.pop();
        continue;
      }
      if (next === count) {
        throw new DecodeError(`the child counts hold more samples than the ${count} declared`);
      }
      childrenLeft[top]--;
      readSample();
    }
    if (next !== count) throw new DecodeError(`the tree declares ${count} samples but holds ${next}`);

    const start = decoded[SampleTimes.START];
    const end = start + decoded[SampleTimes.LENGTH];
    const [times, timeBase] = storedTimes(decoded, count);
    return {
      threadName,
      partial,
      // levels and drawn are filled in by the timeline store when first needed; naming them here keeps every
      // tree object of one shape, which keeps the loops over thousands of them fast.
      tree: { threadName, partial, count, maxLevel, start, end, times, timeBase, fields, recursions, levels: null, drawn: null },
    };
  }

  function hasValues(type) { return type <= PropertyType.F64; }

  function decodePropertySnapshotMessage(reader) {
    const count = reader.u32('property count');
    const frame = reader.u32('property frame');
    const room = Math.floor((reader.end - reader.position) / PROPERTY_RECORD_WITHOUT_VALUES_SIZE);
    if (count > room) throw new DecodeError(`the snapshot declares ${count} properties but has room for ${room}`);

    const properties = new Array(count);
    const openIndex = [];
    const childrenLeft = [];
    for (let index = 0; index < count; index++) {
      const nameHash = reader.u32('property name hash');
      const pathHash = reader.u32('property path hash');
      reader.u32('property depth');  // wraps at 256; the child counts below are authoritative
      const type = reader.u32('property type');
      let value = null;
      let previousValue = null;
      if (hasValues(type)) {
        value = reader.f64('property value');
        previousValue = reader.f64('previous value');
        if (type === PropertyType.GROUP) value = previousValue = null;
      }
      const previousValueFrame = reader.u32('previous value frame');
      const childCount = reader.u32('child count');

      while (openIndex.length > 0 && childrenLeft[openIndex.length - 1] === 0) {
        openIndex.pop();
        childrenLeft.pop();
      }
      let parent = -1;
      if (index > 0) {
        if (openIndex.length === 0) throw new DecodeError(`property ${index} lies outside the root's subtree`);
        parent = openIndex[openIndex.length - 1];
        childrenLeft[openIndex.length - 1]--;
      }
      properties[index] = {
        nameHash, pathHash, type, value, previousValue, previousValueFrame, childCount,
        parent, level: openIndex.length,
      };
      if (childCount > 0) {
        openIndex.push(index);
        childrenLeft.push(childCount);
      }
    }
    if (childrenLeft.some((left) => left > 0)) {
      throw new DecodeError('the child counts promise more properties than the snapshot holds');
    }
    return { frame, properties };
  }

  const bodyDecoders = {
    PING: () => ({}),
    SSMP: decodeNameMessage,
    LOGM: decodeLogMessage,
    SMPL: decodeSampleTreeMessage,
    PSNP: decodePropertySnapshotMessage,
  };

  /* Decodes the message that starts at `offset` of `bytes` (a Uint8Array). Returns
   *   { message, next }  where message is { id, size, ...body }, or { id, size, error } when the body is malformed,
   *                      or { id, size, unknown: true } for an id this viewer does not know (skipped by its size);
   *   { error, next: bytes.length } when the framing itself is broken (a truncated header, a size below 8 or past
   *                      the end): nothing after `offset` can be trusted. */
  function decodeMessageAt(bytes, offset) {
    const remaining = bytes.length - offset;
    if (remaining < HEADER_SIZE) {
      return { error: `${remaining} bytes left at offset ${offset}, too few for a message header`, next: bytes.length };
    }
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const id = idText(view, offset);
    const size = view.getUint32(offset + 4, true);
    if (size < HEADER_SIZE) {
      return { error: `message "${id}" at offset ${offset} declares size ${size}`, next: bytes.length };
    }
    if (size > remaining) {
      return {
        error: `message "${id}" at offset ${offset} declares ${size} bytes but only ${remaining} remain`,
        next: bytes.length,
      };
    }
    const next = offset + size;
    const decodeBody = Object.hasOwn(bodyDecoders, id) ? bodyDecoders[id] : null;
    if (!decodeBody) return { message: { id, size, unknown: true }, next };
    if (size % 4 !== 0) return { message: { id, size, error: `size ${size} is not a multiple of 4` }, next };
    try {
      const reader = new Reader(view, offset + HEADER_SIZE, next);
      const body = decodeBody(reader, offset);
      // Only the alignment (at most 3 zero bytes) may follow a body; more means the size and the body disagree.
      const left = next - reader.position;
      if (left >= 4) throw new DecodeError(`${left} bytes follow the body`);
      return { message: { id, size, ...body }, next };
    } catch (failure) {
      if (!(failure instanceof DecodeError)) throw failure;
      return { message: { id, size, error: failure.message }, next };
    }
  }

  /* Decodes every message of `bytes`. Returns { messages, error } where `error` is null or the framing problem
   * that ended the stream early. */
  function decodeMessages(bytes) {
    const messages = [];
    let offset = 0;
    while (offset < bytes.length) {
      const result = decodeMessageAt(bytes, offset);
      if (result.error) return { messages, error: result.error };
      messages.push(result.message);
      offset = result.next;
    }
    return { messages, error: null };
  }

  /* Builds the text of a console message ("GSMP" + decimal hash, "CONI" + text). Returns { text } or { error }
   * when it would not fit the application's receive area. */
  function consoleMessage(code, argument) {
    const text = code + argument;
    const bytes = textEncoder.encode(text).length;
    if (bytes > MAX_CONSOLE_MESSAGE_BYTES) {
      return { error: `${bytes} bytes is over the ${MAX_CONSOLE_MESSAGE_BYTES}-byte limit of a console message` };
    }
    return { text };
  }

  function nameRequest(hash) { return consoleMessage('GSMP', String(hash >>> 0)).text; }

  viewer.protocol = Object.freeze({
    HEADER_SIZE, SAMPLE_RECORD_SIZE, PROPERTY_RECORD_SIZE, PROPERTY_RECORD_WITHOUT_VALUES_SIZE,
    MAX_CONSOLE_MESSAGE_BYTES, carveFloat64: (length) => carveTotals.take(length), carveUint8: (length) => carveBytes.take(length), SampleTimes, SampleFields, NO_PARENT, sampleStart, sampleColour, sampleRecursion, sampleParent, isMergedAt, PropertyType, PROPERTY_TYPE_NAMES,
    decodeMessageAt, decodeMessages, consoleMessage, nameRequest,
  });
})(globalThis.VantrelViewer ??= {});
