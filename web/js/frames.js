/* Frames: the top-level samples of one thread and one name (a game's "Frame", a server's "Request") as a sequence,
 * for the frame graph above the timeline. It picks the default (the most frequent top-level name of the first
 * thread in display order), extracts the frames of a choice in time order, and lays them out on a strip of pixels:
 * one bar per frame while they fit, else one bar per column for the slowest frame that falls into it, so that a slow
 * frame is never averaged away; and it finds the bar under the pointer. Pure code on the main thread; extraction is
 * linear in the thread's trees and is cached on the thread's version. */
(function (viewer) {
  'use strict';

  /* The most frequent complete top-level name of `thread`: a name hash, or null when it has no complete tree. Ties
   * go to the smaller hash, so the choice does not depend on arrival order. */
  function mostFrequentName(thread) {
    let best = null;
    let bestCount = 0;
    for (const [hash, count] of thread.topNames) {
      if (count > bestCount || (count === bestCount && hash < best)) {
        best = hash;
        bestCount = count;
      }
    }
    return best;
  }

  /* The default choice for a timeline: { threadName, hash } of the first thread that has complete trees, or null. */
  function defaultFrameChoice(timeline) {
    for (const thread of timeline.threads) {
      const hash = mostFrequentName(thread);
      if (hash !== null) return { threadName: thread.name, hash };
    }
    return null;
  }

  /* The frames of `choice` in `timeline`, in time order: { trees, starts, lengths, slowest } where slowest is the
   * index of the longest frame (-1 when there is none). */
  function extractFrames(timeline, choice) {
    const thread = choice ? timeline.threadsByName.get(choice.threadName) : null;
    if (!thread) return { trees: [], starts: new Float64Array(0), lengths: new Float64Array(0), slowest: -1 };
    const cache = thread.frameCache;
    if (cache && cache.version === thread.version && cache.hash === choice.hash) return cache.frames;
    const trees = [];
    thread.ensureSorted();
    const { items, head } = thread;
    for (let i = head; i < items.length; i++) {
      const tree = items[i];
      if (!tree.partial && tree.fields[0] === choice.hash) trees.push(tree);
    }
    const starts = new Float64Array(trees.length);
    const lengths = new Float64Array(trees.length);
    let slowest = -1;
    for (let i = 0; i < trees.length; i++) {
      starts[i] = trees[i].start;
      lengths[i] = trees[i].end - trees[i].start;
      if (slowest < 0 || lengths[i] > lengths[slowest]) slowest = i;
    }
    const frames = { trees, starts, lengths, slowest };
    thread.frameCache = { version: thread.version, hash: choice.hash, frames };
    return frames;
  }

  /* Bars for `frames` on a strip `width` pixels wide, at most `maxBarWidth` pixels per frame: an array of
   * { x, width, frame } where frame is the index of the slowest frame the bar stands for. The newest frames are
   * at the right end; the first bar starts at the left end when the frames fill the strip. */
  function layoutFrameBars(frames, width, maxBarWidth = 8) {
    const count = frames.lengths.length;
    const bars = [];
    if (count === 0 || width <= 0) return bars;
    if (count * 1 <= width) {
      const barWidth = Math.min(maxBarWidth, width / count);
      const offset = width - count * barWidth;
      for (let i = 0; i < count; i++) bars.push({ x: offset + i * barWidth, width: barWidth, frame: i });
      return bars;
    }
    const columns = Math.floor(width);
    for (let column = 0; column < columns; column++) {
      const first = Math.floor((column * count) / columns);
      const last = Math.floor(((column + 1) * count) / columns);
      let slowest = first;
      for (let i = first + 1; i < last; i++) if (frames.lengths[i] > frames.lengths[slowest]) slowest = i;
      bars.push({ x: column, width: 1, frame: slowest });
    }
    return bars;
  }

  /* The bar under the pointer at `x` (pixels from the strip's left edge, fractional where the pointer reports it):
   * the bar whose pixels hold x, else the nearer of its two neighbours if it is within `slack` pixels, else null.
   * `bars` are laid out by layoutFrameBars: in x order, never overlapping. A pointer on the boundary of two bars is
   * on the right one, as a pixel's left edge is inside it: a whole-pixel pointer position is that pixel's column. */
  function frameBarAt(bars, x, slack = 0.5) {
    let low = 0;
    let high = bars.length;
    while (low < high) {  // the first bar that starts right of x
      const middle = (low + high) >> 1;
      if (bars[middle].x <= x) low = middle + 1;
      else high = middle;
    }
    const left = low > 0 ? bars[low - 1] : null;
    const right = low < bars.length ? bars[low] : null;
    const leftGap = left ? x - (left.x + Math.max(left.width, 1)) : Infinity;
    if (leftGap < 0) return left;
    const rightGap = right ? right.x - x : Infinity;
    if (Math.min(leftGap, rightGap) > slack) return null;
    return leftGap <= rightGap ? left : right;
  }

  viewer.frames = Object.freeze({ mostFrequentName, defaultFrameChoice, extractFrames, layoutFrameBars, frameBarAt });
})(globalThis.VantrelViewer ??= {});
