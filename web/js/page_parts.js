/* Page parts: the small pieces of DOM work the views share: the tooltip that follows the pointer, a canvas sized to
 * its CSS pixels times the screen's pixel ratio, and a list of options. Runs on the main thread; texts reach the
 * page as text only, never as markup. */
(function (viewer) {
  'use strict';

  /* Shows `lines` (the first one as the title) in `tooltip` near the pointer, inside the window. */
  function showTooltip(tooltip, lines, clientX, clientY) {
    tooltip.replaceChildren(...lines.map((text, i) => {
      const line = document.createElement('div');
      if (i === 0) line.className = 'tooltip-title';
      line.textContent = text;
      return line;
    }));
    tooltip.hidden = false;
    const x = Math.min(clientX + 14, window.innerWidth - tooltip.offsetWidth - 4);
    const y = clientY + 16 + tooltip.offsetHeight > window.innerHeight ? clientY - tooltip.offsetHeight - 8 : clientY + 16;
    tooltip.style.left = `${x}px`;
    tooltip.style.top = `${y}px`;
  }

  /* Sizes `canvas` to width × height CSS pixels (resizing only when that changed, which clears it) and returns its
   * context, scaled so that drawing is in CSS pixels. */
  function prepareCanvas(canvas, width, height) {
    const ratio = window.devicePixelRatio || 1;
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
      canvas.style.width = `${width}px`;
      canvas.style.height = `${height}px`;
    }
    const context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    return context;
  }

  /* Replaces the options of `select` with `entries` ([value, text] pairs). */
  function fillOptions(select, entries) {
    select.replaceChildren(...entries.map(([value, text]) => {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = text;
      return option;
    }));
  }

  viewer.pageParts = Object.freeze({ showTooltip, prepareCanvas, fillOptions });
})(globalThis.VantrelViewer ??= {});
