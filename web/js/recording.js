/* Recording reader: checks a ".rbin" file (the 8 characters "VTLBLOGF", then the same messages the viewer receives,
 * without WebSocket framing) and hands its messages out in slices, so that the page can load a large file while
 * staying responsive. Pure code on top of the protocol decoder: no DOM, no file API; the page reads the file into
 * an ArrayBuffer and calls it on the main thread. A file cut short (the application was killed while writing)
 * keeps every complete message before the cut and reports where the cut lies. */
(function (viewer) {
  'use strict';

  const MAGIC = 'VTLBLOGF';

  class RecordingReader {
    /* `buffer` is an ArrayBuffer or a Uint8Array holding the whole file, or its first part when `totalBytes` says
     * the file is longer: the rest then comes through `append`, so a file larger than the page could hold at once
     * is read a part at a time. Throws an Error with a readable text when the file is not a recording at all. */
    constructor(buffer, { totalBytes } = {}) {
      this.bytes = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
      this.totalBytes = Math.max(totalBytes ?? this.bytes.length, this.bytes.length);
      this.received = this.bytes.length;
      this.base = 0;  // file offset of bytes[0]
      let magic = '';
      for (let i = 0; i < Math.min(MAGIC.length, this.bytes.length); i++) magic += String.fromCharCode(this.bytes[i]);
      if (magic !== MAGIC) throw new Error(`not a vantrel recording: it does not start with "${MAGIC}"`);
      this.offset = MAGIC.length;
      this.error = null;
    }

    get done() { return this.offset >= this.bytes.length && !this.more; }
    get progress() { return this.totalBytes === 0 ? 1 : (this.base + this.offset) / this.totalBytes; }

    /* Whether parts of the file are still to come through `append`. */
    get more() { return this.received < this.totalBytes && this.error === null; }

    /* Whether reading stopped for want of the next part: the message under way runs past what was appended. */
    get needsMore() {
      if (!this.more) return false;
      const remaining = this.bytes.length - this.offset;
      if (remaining < 8) return true;
      const size = new DataView(this.bytes.buffer, this.bytes.byteOffset + this.offset, 8).getUint32(4, true);
      return size > remaining;
    }

    /* The next part of the file (a Uint8Array or an ArrayBuffer). */
    append(part) {
      const bytes = part instanceof Uint8Array ? part : new Uint8Array(part);
      const left = this.bytes.subarray(this.offset);
      let joined = bytes;
      if (left.length > 0) {
        // Only the message under way is carried over: at most one message, never the part before it.
        joined = new Uint8Array(left.length + bytes.length);
        joined.set(left);
        joined.set(bytes, left.length);
      }
      this.base += this.offset;
      this.bytes = joined;
      this.offset = 0;
      this.received += bytes.length;
    }

    /* Returns up to `maxBytes` worth of decoded messages (at least one when any remain). Once the framing breaks,
     * `error` holds the reason and the reader is done. */
    readSlice(maxBytes = Infinity) {
      const { decodeMessageAt } = viewer.protocol;
      const messages = [];
      const stop = this.offset + maxBytes;
      while (this.offset < this.bytes.length && (messages.length === 0 || this.offset < stop)) {
        if (this.needsMore) break;
        const result = decodeMessageAt(this.bytes, this.offset);
        if (result.error) {
          const where = result.error.replace(/at offset (\d+)/, (_, at) => `at offset ${Number(at) + this.base}`);
          this.error = `the recording is cut short: ${where}`;
          this.offset = this.bytes.length;
          break;
        }
        messages.push(result.message);
        this.offset = result.next;
      }
      return messages;
    }
  }

  /* Reads a whole recording at once: { messages, error }. Throws when the file is not a recording. */
  function readRecording(buffer) {
    const reader = new RecordingReader(buffer);
    const messages = reader.readSlice();
    return { messages, error: reader.error };
  }

  viewer.recording = Object.freeze({ MAGIC, RecordingReader, readRecording });
})(globalThis.VantrelViewer ??= {});
