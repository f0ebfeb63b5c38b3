/* Find: every instance of a sample name in a capture, slowest first, with the statistics of their durations (count,
 * mean, median, 99th percentile, maximum) and a histogram. Pure code on the main thread; one pass over the stored
 * samples for the durations (sorted once, as a typed array), one for the listed instances: the only objects made. */
(function (viewer) {
  'use strict';

  const { SampleTimes: T, SampleFields: F } = viewer.protocol;

  /* The name hashes whose text matches `text`: the exact names (case-insensitive) when there are any, else every
   * name containing it. */
  function matchingHashes(names, text) {
    const needle = text.trim().toLowerCase();
    if (needle === '') return new Set();
    const exact = new Set();
    const partial = new Set();
    for (const [hash, name] of names.names) {
      const lower = name.toLowerCase();
      if (lower === needle) exact.add(hash);
      else if (lower.includes(needle)) partial.add(hash);
    }
    // A hash typed as the viewer shows unknown names ("#1a2b3c4d") finds that name too.
    const typed = /^#([0-9a-f]{1,8})$/.exec(needle);
    if (typed) exact.add(parseInt(typed[1], 16) >>> 0);
    return exact.size > 0 ? exact : partial;
  }

  /* Nearest-rank percentile of sorted values. */
  function percentile(sorted, fraction) {
    if (sorted.length === 0) return NaN;
    const rank = Math.ceil(fraction * sorted.length);
    return sorted[Math.min(Math.max(rank - 1, 0), sorted.length - 1)];
  }

  function durationStatistics(sorted) {
    let sum = 0;
    for (let i = 0; i < sorted.length; i++) sum += sorted[i];
    return {
      count: sorted.length,
      mean: sorted.length > 0 ? sum / sorted.length : NaN,
      median: percentile(sorted, 0.5),
      p99: percentile(sorted, 0.99),
      min: sorted.length > 0 ? sorted[0] : NaN,
      max: sorted.length > 0 ? sorted[sorted.length - 1] : NaN,
    };
  }

  // Durations whose largest is this many times their median have a long tail, and are binned on a log scale: equal
  // bins would squeeze the usual instances into the first one.
  const LONG_TAIL_RATIO = 10;
  const LOG_FLOOR_US = 0.001;  // a zero-length instance is binned as a nanosecond on a log scale

  /* Counts of sorted values in `bins` bins from the smallest to the largest: { low, high, counts, log } where log
   * says whether the bins are equal on a log scale (a long tail) or equal in time. `position(value)` of the result
   * gives where a value falls, 0 to 1. */
  function histogram(sorted, bins = 40) {
    const counts = new Uint32Array(bins);
    if (sorted.length === 0) return { low: 0, high: 0, counts, log: false, position: () => 0.5 };
    const low = sorted[0];
    const high = sorted[sorted.length - 1];
    const log = high > LONG_TAIL_RATIO * Math.max(percentile(sorted, 0.5), LOG_FLOOR_US);
    const scaled = log ? (value) => Math.log(Math.max(value, LOG_FLOOR_US)) : (value) => value;
    const from = scaled(low);
    const span = scaled(high) - from;
    const position = (value) => (span > 0 ? Math.min(Math.max((scaled(value) - from) / span, 0), 1) : 0.5);
    for (let i = 0; i < sorted.length; i++) counts[span > 0 ? Math.min(Math.floor(position(sorted[i]) * bins), bins - 1) : 0]++;
    return { low, high, counts, log, position };
  }

  /* Calls `visit(tree, index, length)` for every sample named by one of `hashes` on the timeline's threads. */
  function forEachInstance(timeline, hashes, visit) {
    for (const thread of timeline.threads) {
      thread.ensureSorted();
      for (let k = thread.head; k < thread.items.length; k++) {
        const tree = thread.items[k];
        const { fields, times, count } = tree;
        for (let i = 0; i < count; i++) {
          if (hashes.has(fields[i * F.STRIDE + F.NAME])) visit(tree, i, times[i * T.STRIDE + T.LENGTH]);
        }
      }
    }
  }

  /* Every sample named by one of `hashes` on the timeline's threads (visible or not): { instances, statistics,
   * histogram, total } where instances are the `limit` slowest as { tree, index, thread, start, length }. A name
   * may have millions of instances: the first pass keeps only their lengths, in one typed array, and the second
   * makes objects of the slowest alone. */
  function findInstances(timeline, hashes, { limit = 500, bins = 40 } = {}) {
    let lengths = new Float64Array(1024);
    let total = 0;
    forEachInstance(timeline, hashes, (tree, index, length) => {
      if (total === lengths.length) {
        const grown = new Float64Array(2 * lengths.length);
        grown.set(lengths);
        lengths = grown;
      }
      lengths[total++] = length;
    });
    const sorted = lengths.subarray(0, total).sort();
    const statistics = durationStatistics(sorted);
    // Only instances at least as long as the limit-th longest are made objects and sorted.
    const threshold = total > limit ? sorted[total - limit] : -Infinity;
    const instances = [];
    forEachInstance(timeline, hashes, (tree, index, length) => {
      if (length >= threshold) {
        instances.push({ tree, index, thread: tree.threadName, start: viewer.protocol.sampleStart(tree, index), length });
      }
    });
    instances.sort((a, b) => b.length - a.length || a.start - b.start);
    if (instances.length > limit) instances.length = limit;
    return { instances, statistics, histogram: histogram(sorted, bins), total };
  }

  viewer.find = Object.freeze({ matchingHashes, percentile, durationStatistics, histogram, findInstances });
})(globalThis.VantrelViewer ??= {});
