/* Property store: the latest "PSNP" snapshot of one session, with, for every property, whether it changed in the
 * last frame, when it last changed, and a short history of its numeric values for the little charts. Properties are
 * identified across snapshots by their path hash (their place in the tree); two siblings with one name share a path
 * hash, so repeats get a running number. Pure code on the main thread; memory stays bounded because only the
 * properties of the latest snapshot are kept, each with a fixed-size history. */
(function (viewer) {
  'use strict';

  const { PropertyType } = viewer.protocol;
  const HISTORY_LENGTH = 120;

  function isNumeric(type) { return type >= PropertyType.BOOL && type <= PropertyType.F64; }

  function sameValue(a, b) { return a === b || (Number.isNaN(a) && Number.isNaN(b)); }

  class PropertyHistory {
    constructor() {
      this.values = new Float64Array(HISTORY_LENGTH);
      this.count = 0;   // values stored, at most HISTORY_LENGTH
      this.next = 0;    // slot the next value goes to
    }

    push(value) {
      this.values[this.next] = value;
      this.next = (this.next + 1) % HISTORY_LENGTH;
      if (this.count < HISTORY_LENGTH) this.count++;
    }

    /* The stored values, oldest first. */
    toArray() {
      const out = new Array(this.count);
      const first = (this.next - this.count + HISTORY_LENGTH) % HISTORY_LENGTH;
      for (let i = 0; i < this.count; i++) out[i] = this.values[(first + i) % HISTORY_LENGTH];
      return out;
    }
  }

  class PropertyStore {
    constructor() {
      this.frame = null;
      this.properties = [];      // the latest snapshot's records, each with `key`, `changed` and `changedAt` added
      this.byKey = new Map();    // key -> { history, changedAt, type, value }
      this.structureKey = '';
      this.structureVersion = 0; // grows when the set or order of properties changes
      this.version = 0;          // grows with every snapshot
    }

    apply(frame, properties, receivedAt = Date.now()) {
      const seen = new Map();
      const keys = [];
      const next = new Map();
      for (const property of properties) {
        const repeat = seen.get(property.pathHash) || 0;
        seen.set(property.pathHash, repeat + 1);
        const key = repeat === 0 ? String(property.pathHash) : `${property.pathHash}:${repeat}`;
        keys.push(key);
        property.key = key;

        let state = this.byKey.get(key);
        if (!state || state.type !== property.type) {
          state = { history: isNumeric(property.type) ? new PropertyHistory() : null, changedAt: -Infinity,
            type: property.type, value: undefined };
        }
        const changedSinceLastSnapshot = state.value !== undefined && !sameValue(state.value, property.value);
        const changedInClosedFrame = frame > 0 && property.previousValueFrame === frame - 1 &&
          isNumeric(property.type) && !sameValue(property.previousValue, property.value);
        property.changed = changedSinceLastSnapshot || changedInClosedFrame;
        if (property.changed) state.changedAt = receivedAt;
        property.changedAt = state.changedAt;
        state.value = property.value;
        if (state.history) state.history.push(property.value);
        next.set(key, state);
      }
      this.byKey = next;  // properties that left the tree take their history with them
      this.frame = frame;
      this.properties = properties;
      const structureKey = keys.join(',');
      if (structureKey !== this.structureKey) {
        this.structureKey = structureKey;
        this.structureVersion++;
      }
      this.version++;
    }

    history(key) {
      const state = this.byKey.get(key);
      return state && state.history ? state.history.toArray() : [];
    }
  }

  viewer.PropertyStore = PropertyStore;
  viewer.PropertyStore.HISTORY_LENGTH = HISTORY_LENGTH;
  viewer.PropertyStore.isNumeric = isNumeric;
})(globalThis.VantrelViewer ??= {});
