/* Level of detail: what one thread's row of the timeline shows at a given zoom, worked out apart from the drawing
 * so that it can be tested. Samples at least a pixel wide become boxes; where smaller samples share a pixel column,
 * the column says how busy that level is there (busy time over the column's time, so that a thread that is 1 % busy
 * never looks like a solid bar) and which sample name took most of it. `describePixel` answers the hover over such
 * a column: how many samples it holds and which names take most of its time. Pure code, called by the timeline
 * view on the main thread once per drawn frame and per pointer move; it allocates only when the row grows. */
(function (viewer) {
  'use strict';

  const { SampleTimes: T, SampleFields: F, sampleColour } = viewer.protocol;
  const { drawnStart, drawnEnd, treeLevels, RUN_LENGTHS } = viewer;
  const MIN_BOX_PX = 1;
  const SMALL_SUBTREE = 64;  // narrower subtrees of this many samples or fewer are walked for their deeper levels

  /* The reusable result of `layoutThread`. Boxes are flat: [x, width, level, colour, name hash, calls, tree, index]
   * per box; columns are per level and pixel: busy microseconds, sample count and the name that took the most. */
  class ThreadLayout {
    constructor() {
      this.boxes = [];
      this.width = 0;
      this.lanes = 0;
      this.busy = new Float64Array(0);
      this.counts = new Uint32Array(0);
      this.topBusy = new Float64Array(0);
      this.topColour = new Uint32Array(0);
      this.usPerPixel = 1;
    }

    reset(width, lanes, usPerPixel) {
      const size = width * lanes;
      if (this.busy.length < size) {
        this.busy = new Float64Array(size);
        this.counts = new Uint32Array(size);
        this.topBusy = new Float64Array(size);
        this.topColour = new Uint32Array(size);
      } else {
        this.busy.fill(0, 0, size);
        this.counts.fill(0, 0, size);
        this.topBusy.fill(0, 0, size);
      }
      this.boxes.length = 0;
      this.width = width;
      this.lanes = lanes;
      this.usPerPixel = usPerPixel;
    }

    /* Adds `us` of busy time (from `count` samples of one colour) to the columns the span [x0, x1) covers; the
     * span is narrower than a pixel, so it touches at most two columns. The time is shared out by the overlap;
     * the count goes to both, as all of them may lie in either. */
    addSpan(level, x0, x1, us, count, colour) {
      const width = this.width;
      const first = Math.floor(x0);
      if (x1 < first + 1) {
        // Within one column: the common case when zoomed out.
        if (first >= 0 && first < width) this.addToCell(level * width + first, us, count, colour);
        return;
      }
      const span = x1 - x0;
      const share = (first + 1 - x0) / span;
      if (first >= 0 && first < width) this.addToCell(level * width + first, us * share, count, colour);
      if (first + 1 >= 0 && first + 1 < width) this.addToCell(level * width + first + 1, us * (1 - share), count, colour);
    }

    addToCell(cell, us, count, colour) {
      this.busy[cell] += us;
      this.counts[cell] += count;
      if (us > this.topBusy[cell]) {
        this.topBusy[cell] = us;
        this.topColour[cell] = colour;
      }
    }

    /* How busy a column is, 0 to 1. */
    fraction(level, column) {
      return Math.min(this.busy[level * this.width + column] / this.usPerPixel, 1);
    }
  }

  /* Lays out the trees of `thread` between viewStart and viewStart + viewSpan on `width` pixels, levels below
   * `lanes` only, into `layout`. */
  function layoutThread(thread, viewStart, viewSpan, width, lanes, layout) {
    width = Math.max(Math.floor(width), 1);
    const scale = width / viewSpan;
    const viewEnd = viewStart + viewSpan;
    layout.reset(width, lanes, viewSpan / width);
    const boxes = layout.boxes;
    const addLevels = ({ start, end, levels, data }) => {
      const x0 = (start - viewStart) * scale;
      const x1 = (end - viewStart) * scale;
      for (let level = 0; level < levels && level < lanes; level++) {
        if (data[levels + level] > 0) layout.addSpan(level, x0, x1, data[level], data[levels + level], data[2 * levels + level]);
      }
    };
    const visit = (tree) => {
      const { times, fields, count } = tree;
      if ((tree.end - tree.start) * scale < MIN_BOX_PX) {
        // The whole tree falls in a pixel or two: its per-level totals say all that can be shown.
        addLevels(treeLevels(tree));
        return;
      }
      let i = 0;
      while (i < count) {
        const t = i * T.STRIDE;
        const f = i * F.STRIDE;
        // Merged samples and their children are drawn as totals, not at their times (see drawnSpans).
        const start = drawnStart(tree, i);
        const end = drawnEnd(tree, i);
        const level = fields[f + F.LEVEL];
        if (end < viewStart || start > viewEnd || level >= lanes) {
          i = fields[f + F.END];
          continue;
        }
        const x0 = (start - viewStart) * scale;
        const x1 = (end - viewStart) * scale;
        if (x1 - x0 < MIN_BOX_PX) {
          const subtreeEnd = fields[f + F.END];
          // The whole subtree lies within this sample's span, so within the same column or two: a small one adds
          // each sample at its own level there; a big one would cost a frame, so only its top shows.
          const last = subtreeEnd - i - 1 <= SMALL_SUBTREE ? subtreeEnd : i + 1;
          for (let j = i; j < last; j++) {
            const jLevel = fields[j * F.STRIDE + F.LEVEL];
            if (jLevel < lanes) layout.addSpan(jLevel, x0, x1, times[j * T.STRIDE + T.LENGTH], 1, sampleColour(fields, j));
          }
          i = subtreeEnd;
          continue;
        }
        const left = Math.max(x0, -1);
        const right = Math.min(x1, width + 1);
        boxes.push(left, right - left, level, sampleColour(fields, i), fields[f + F.NAME], fields[f + F.CALLS], tree, i);
        i++;
      }
    };
    const items = thread.items;
    let k = thread.firstEndingAfter(viewStart);
    trees: while (k < items.length) {
      const tree = items[k];
      if (tree.start > viewEnd) break;
      // A run of trees narrower than a pixel is added at once: zoomed out, a busy thread costs a run, not a tree.
      for (let tier = 0; tier < RUN_LENGTHS.length; tier++) {
        if (k % RUN_LENGTHS[tier] !== 0) continue;
        const run = thread.run(tier, k);
        if (!run || (run.end - run.start) * scale >= MIN_BOX_PX) continue;
        addLevels(run);
        k += RUN_LENGTHS[tier];
        continue trees;
      }
      if (tree.end >= viewStart) visit(tree);
      k++;
    }
    return layout;
  }

  /* What the samples of `thread` at `level` hold between `start` and `end` (one pixel column):
   * { count, busy, names: [{ hash, busy, count }] most busy first, longest: { tree, index } or null }. */
  function describePixel(thread, level, start, end) {
    const byName = new Map();
    let count = 0;
    let busy = 0;
    let longest = null;
    let longestBusy = -1;
    thread.forEachTreeIn(start, end, (tree) => {
      if (level > tree.maxLevel) return;
      const { times, fields } = tree;
      let index = 0;
      let stop = tree.count;
      while (index < stop) {
        const f = index * F.STRIDE;
        const sampleStart = drawnStart(tree, index);
        const sampleEnd = drawnEnd(tree, index);
        if (sampleEnd < start || sampleStart > end) {
          index = fields[f + F.END];
          continue;
        }
        if (fields[f + F.LEVEL] < level) {
          index++;  // an ancestor: its children may be in the column
          continue;
        }
        // At the level: the part of the sample inside the column, scaled for a sample cut short by its parent.
        const drawn = Math.max(sampleEnd - sampleStart, 1e-9);
        const inside = Math.max(0, Math.min(sampleEnd, end) - Math.max(sampleStart, start));
        const part = drawn <= 1e-9 ? times[index * T.STRIDE + T.LENGTH] : inside * (times[index * T.STRIDE + T.LENGTH] / drawn);
        const hash = fields[f + F.NAME];
        let entry = byName.get(hash);
        if (!entry) byName.set(hash, entry = { hash, busy: 0, count: 0 });
        entry.busy += part;
        entry.count++;
        count++;
        busy += part;
        if (part > longestBusy) {
          longestBusy = part;
          longest = { tree, index };
        }
        index = fields[f + F.END];
      }
    });
    const names = [...byName.values()].sort((a, b) => b.busy - a.busy || a.hash - b.hash);
    return { count, busy, names, longest };
  }

  viewer.levelOfDetail = Object.freeze({ ThreadLayout, layoutThread, describePixel });
})(globalThis.VantrelViewer ??= {});
