/* Formatting shared by the views: durations from microseconds (one format everywhere), property values by their type, colours. Pure code;
 * every result is plain text for textContent or canvas, never markup. */
(function (viewer) {
  'use strict';

  const { PropertyType, PROPERTY_TYPE_NAMES } = viewer.protocol;

  // Every duration on the page reads the same way: three significant digits and the largest unit that keeps the
  // number at 1 or more (ns, µs, ms, s), so that a column of them can be compared at a glance.
  const UNITS = [[1e-3, 'ns'], [1, 'µs'], [1e3, 'ms'], [1e6, 's']];

  /* A duration given in microseconds, for tables, tooltips and captions: "512 ns", "12.3 µs", "4.07 ms", "1.25 s". */
  function duration(us) {
    if (!Number.isFinite(us)) return String(us);
    const magnitude = Math.abs(us);
    if (magnitude === 0) return '0 µs';
    let unit = magnitude < 1 ? 0 : magnitude < 1e3 ? 1 : magnitude < 1e6 ? 2 : 3;
    let value = us / UNITS[unit][0];
    // 999.96 µs rounds to 1000 at three digits: that is 1.00 ms.
    if (Math.abs(Number(value.toPrecision(3))) >= 1000 && unit < UNITS.length - 1) value = us / UNITS[++unit][0];
    const text = Math.abs(value) >= 1000 ? value.toFixed(0) : value.toPrecision(3);
    return `${text} ${UNITS[unit][1]}`;
  }

  /* Digits after the point that show `value` to a nanosecond, at most `most`: whole microseconds lose nothing. */
  function decimalsFor(us, unitUs, most) {
    for (let decimals = 0; decimals < most; decimals++) {
      const scaled = (us / unitUs) * 10 ** decimals;
      if (Math.abs(scaled - Math.round(scaled)) * (unitUs / 10 ** decimals) < 5e-4) return decimals;
    }
    return most;
  }

  /* A duration at the resolution the data has (microseconds, or a nanosecond for a mean), in the unit `duration`
   * would pick: "22.104 ms" and "22.105 ms" stay apart where `duration` shows both as "22.1 ms". */
  function exactDuration(us) {
    if (!Number.isFinite(us)) return String(us);
    const magnitude = Math.abs(us);
    if (magnitude === 0) return '0 µs';
    const unit = magnitude < 1 ? 0 : magnitude < 1e3 ? 1 : magnitude < 1e6 ? 2 : 3;
    const unitUs = UNITS[unit][0];
    return `${(us / unitUs).toFixed(decimalsFor(us, unitUs, 9))} ${UNITS[unit][1]}`;
  }

  /* A point in time (microseconds since the profiled program started) in seconds, to the microsecond:
   * "18.204512 s". Every point shows the same number of digits, so a column of them lines up. */
  function timePoint(us) {
    if (!Number.isFinite(us)) return String(us);
    return `${(us / 1e6).toFixed(Math.max(6, decimalsFor(us, 1e6, 9)))} s`;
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

  viewer.format = Object.freeze({ duration, exactDuration, timePoint, integer, propertyValue, propertyTypeName, colour });
})(globalThis.VantrelViewer ??= {});
