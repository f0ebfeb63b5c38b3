/* Plot store: the history of every numeric property of one session in time, for the line plots under the timeline:
 * for each property (by its key in the property store) the times of the snapshots that carried it and its values.
 * A snapshot's time is the latest end among the sample trees received before it, the same clock the timeline and
 * the log use (a recording carries no other). Pure code on the main thread, fed by the session after the property
 * store has keyed the snapshot. Memory stays bounded: at most MAX_PLOTS properties are followed, each with at most
 * MAX_POINTS points; past that the oldest half of a history is dropped at once, so a point costs constant time. */
(function (viewer) {
  'use strict';

  const { PropertyType } = viewer.protocol;
  const MAX_PLOTS = 32;
  const MAX_POINTS = 65536;

  class PlotHistory {
    constructor(key, names) {
      this.key = key;
      this.names = names;   // name hashes from the top-level group down to the property, for its label
      this.times = new Float64Array(256);
      this.values = new Float64Array(256);
      this.count = 0;
      this.min = Infinity;
      this.max = -Infinity;
    }

    push(time, value) {
      if (this.count > 0 && time < this.times[this.count - 1]) time = this.times[this.count - 1];
      if (this.count === this.times.length) {
        if (this.count >= MAX_POINTS) {
          const keep = this.count >> 1;
          this.times.copyWithin(0, this.count - keep, this.count);
          this.values.copyWithin(0, this.count - keep, this.count);
          this.count = keep;
        } else {
          const times = new Float64Array(this.times.length * 2);
          const values = new Float64Array(this.values.length * 2);
          times.set(this.times);
          values.set(this.values);
          this.times = times;
          this.values = values;
        }
      }
      this.times[this.count] = time;
      this.values[this.count] = value;
      this.count++;
      if (value < this.min) this.min = value;
      if (value > this.max) this.max = value;
    }

    /* Whether the values ever changed: a constant is not worth a plot. */
    get varies() { return this.max > this.min; }

    /* Index of the first point at or after `time`. */
    firstFrom(time) {
      let low = 0;
      let high = this.count;
      while (low < high) {
        const middle = (low + high) >> 1;
        if (this.times[middle] < time) low = middle + 1; else high = middle;
      }
      return low;
    }
  }

  class PlotStore {
    constructor() {
      this.plots = new Map();  // key -> PlotHistory, in the order first seen
      this.version = 0;
    }

    /* `properties` are the records of one snapshot, already keyed by the property store. */
    apply(properties, time) {
      if (time === null || time === undefined) return;
      for (let i = 0; i < properties.length; i++) {
        const property = properties[i];
        if (!viewer.PropertyStore.isNumeric(property.type) || typeof property.value !== 'number') continue;
        let plot = this.plots.get(property.key);
        if (!plot) {
          if (this.plots.size >= MAX_PLOTS) continue;
          const names = [];
          for (let p = i; p > 0 && properties[p]; p = properties[p].parent) names.unshift(properties[p].nameHash);
          this.plots.set(property.key, plot = new PlotHistory(property.key, names));
        }
        plot.push(time, property.type === PropertyType.BOOL ? (property.value ? 1 : 0) : property.value);
      }
      this.version++;
    }
  }

  viewer.PlotStore = PlotStore;
  viewer.PlotStore.MAX_PLOTS = MAX_PLOTS;
  viewer.PlotStore.MAX_POINTS = MAX_POINTS;
})(globalThis.VantrelViewer ??= {});
