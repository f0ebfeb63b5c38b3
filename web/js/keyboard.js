/* Keyboard: zoom and pan the timeline and step through slow frames without the mouse. W or + zooms in, S or −
 * zooms out (around the pointer when it is over the timeline, else around the middle), A / D or the arrow keys
 * pan by a tenth of the view (Shift: half of it), 0 or Home shows everything, N and B (or ] and [) select the next
 * and previous slow frame of the frame graph: a frame longer than its first guide, after or before the selected
 * frame (else the middle of the view). Keys typed into a text field, a list or with Ctrl, Alt or Meta held are left
 * alone. Runs on the main thread; it only moves the views, it reads no data but the frames the frame graph holds. */
(function (viewer) {
  'use strict';

  const ZOOM_STEP = 1.5;
  const PAN_STEP = 0.1;
  const PAN_STEP_LARGE = 0.5;
  const MIN_SPAN_US = 10;
  const MAX_SPAN_US = 3600e6;

  function isTyping(target) {
    if (!target || !target.tagName) return false;
    const tag = target.tagName.toLowerCase();
    return tag === 'input' || tag === 'select' || tag === 'textarea' || target.isContentEditable;
  }

  /* Zooms `view` by `factor` (below 1: in) keeping the time at `x` pixels where it is. */
  function zoom(view, factor, x) {
    view.stopFollowing();
    const width = Math.max(view.width(), 1);
    const anchorTime = view.timeAt(x);
    view.viewSpan = Math.min(Math.max(view.viewSpan * factor, MIN_SPAN_US), MAX_SPAN_US);
    view.viewStart = anchorTime - (x / width) * view.viewSpan;
    view.dirty = true;
  }

  function pan(view, fraction) {
    view.stopFollowing();
    view.viewStart += fraction * view.viewSpan;
    view.dirty = true;
  }

  /* The index of the slow frame after (direction 1) or before (-1) the time `from`, or -1. */
  function slowFrameFrom(frames, from, direction, slowerThan) {
    const { starts, lengths } = frames;
    if (direction > 0) {
      for (let i = 0; i < starts.length; i++) if (starts[i] > from && lengths[i] > slowerThan) return i;
    } else {
      for (let i = starts.length - 1; i >= 0; i--) if (starts[i] < from && lengths[i] > slowerThan) return i;
    }
    return -1;
  }

  /* Selects the next or previous slow frame; returns whether there was one. */
  function stepSlowFrame(timelineView, frameView, direction) {
    const frames = frameView.frames;
    if (!frames || frames.trees.length === 0) return false;
    const selected = timelineView.selected;
    const from = selected && selected.index === 0 ? selected.tree.start : timelineView.viewStart + timelineView.viewSpan / 2;
    const found = slowFrameFrom(frames, from, direction, viewer.FrameView.SLOW_FRAME_US);
    if (found < 0) return false;
    timelineView.selectSample({ tree: frames.trees[found], index: 0 });
    frameView.drawnKey = '';
    return true;
  }

  /* Listens on `target` (the document) for the keys above. `onFit` shows everything, as the "Show all" button does. */
  function attachKeyboard({ target, timelineView, frameView, onFit }) {
    target.addEventListener('keydown', (event) => {
      if (event.ctrlKey || event.altKey || event.metaKey || isTyping(event.target)) return;
      const view = timelineView;
      if (!view.session || view.session.timeline.empty) return;
      const x = view.pointer ? view.pointer.x : view.width() / 2;
      const step = event.shiftKey ? PAN_STEP_LARGE : PAN_STEP;
      switch (event.key) {
        case 'w': case 'W': case '+': case '=': zoom(view, 1 / ZOOM_STEP, x); break;
        case 's': case 'S': case '-': case '_': zoom(view, ZOOM_STEP, x); break;
        case 'a': case 'A': case 'ArrowLeft': pan(view, -step); break;
        case 'd': case 'D': case 'ArrowRight': pan(view, step); break;
        case '0': case 'Home': onFit(); break;
        case 'n': case 'N': case ']': stepSlowFrame(view, frameView, 1); break;
        case 'b': case 'B': case '[': stepSlowFrame(view, frameView, -1); break;
        default: return;
      }
      event.preventDefault();
    });
  }

  viewer.keyboard = Object.freeze({ attachKeyboard, slowFrameFrom, zoom, pan });
})(globalThis.VantrelViewer ??= {});
