/* Formatting shared by the views: durations from microseconds, property values by their type, colours. Pure code;
 * every result is plain text for textContent or canvas, never markup. */
(function (viewer) {
  'use strict';

  const { PropertyType, PROPERTY_TYPE_NAMES } = viewer.protocol;

  function milliseconds(us) {
    const ms = us / 1000;
    if (ms >= 100) return ms.toFixed(1);
    if (ms >= 1) return ms.toFixed(3);
    return ms.toFixed(4);
  }

  /* A duration with its unit, short enough for a tooltip or an axis. */
  function duration(us) {
    const abs = Math.abs(us);
    if (abs >= 1e6) return `${(us / 1e6).toFixed(abs >= 1e7 ? 2 : 3)} s`;
    if (abs >= 1e3) return `${(us / 1e3).toFixed(abs >= 1e5 ? 1 : abs >= 1e4 ? 2 : 3)} ms`;
    return `${us.toFixed(abs >= 100 ? 0 : abs >= 10 ? 1 : 2)} µs`;
  }

  function integer(value) {
    if (!Number.isFinite(value)) return String(value);
    // Past 2^53 a double is still an exact integer: BigInt shows every digit of it rather than an exponent.
    return Math.abs(value) >= 2 ** 53 ? BigInt(value).toString() : String(value);
  }

  function propertyValue(type, value) {
    if (value === null || value === undefined) return type === PropertyType.GROUP ? '' : `(type ${type})`;
    switch (type) {
      case PropertyType.BOOL: return value !== 0 ? 'true' : 'false';
      case PropertyType.S32:
      case PropertyType.U32:
      case PropertyType.S64:
      case PropertyType.U64: return integer(value);
      case PropertyType.F32: return Number.isFinite(value) ? String(Number(value.toPrecision(7))) : String(value);
      case PropertyType.F64: return String(value);
      default: return String(value);
    }
  }

  function propertyTypeName(type) { return PROPERTY_TYPE_NAMES[type] ?? `type ${type}`; }

  const colourStrings = new Map();
  function colour(rgb) {
    let text = colourStrings.get(rgb);
    if (!text) {
      text = `#${rgb.toString(16).padStart(6, '0')}`;
      if (colourStrings.size < 65536) colourStrings.set(rgb, text);
    }
    return text;
  }

  viewer.format = Object.freeze({ milliseconds, duration, integer, propertyValue, propertyTypeName, colour });
})(globalThis.VantrelViewer ??= {});
