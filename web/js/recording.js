/* Recording reader: checks a ".rbin" file (the 8 characters "VTLBLOGF", then the same messages the viewer receives,
 * without WebSocket framing) and hands its messages out in slices, so that the page can load a large file while
 * staying responsive. Pure code on top of the protocol decoder: no DOM, no file API; the page reads the file into
 * an ArrayBuffer and calls it on the main thread. A file cut short (the application was killed while writing)
 * keeps every complete message before the cut and reports where the cut lies. */
(function (viewer) {
  'use strict';

  const MAGIC = 'VTLBLOGF';

  class RecordingReader {
    /* `buffer` is an ArrayBuffer or a Uint8Array holding the whole file. Throws an Error with a readable text
     * when the file is not a recording at all. */
    constructor(buffer) {
      this.bytes = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
      let magic = '';
      for (let i = 0; i < Math.min(MAGIC.length, this.bytes.length); i++) magic += String.fromCharCode(this.bytes[i]);
      if (magic !== MAGIC) throw new Error(`not a vantrel recording: it does not start with "${MAGIC}"`);
      this.offset = MAGIC.length;
      this.error = null;
    }

    get done() { return this.offset >= this.bytes.length; }
    get progress() { return this.bytes.length === 0 ? 1 : this.offset / this.bytes.length; }

    /* Returns up to `maxBytes` worth of decoded messages (at least one when any remain). Once the framing breaks,
     * `error` holds the reason and the reader is done. */
    readSlice(maxBytes = Infinity) {
      const { decodeMessageAt } = viewer.protocol;
      const messages = [];
      const stop = this.offset + maxBytes;
      while (this.offset < this.bytes.length && (messages.length === 0 || this.offset < stop)) {
        const result = decodeMessageAt(this.bytes, this.offset);
        if (result.error) {
          this.error = `the recording is cut short: ${result.error}`;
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
