// Canonical JSON: the one text a payload is signed over. Keys sorted by code point, no white
// space, integers with their exact digits, every other number in one fixed float form.
import { MAX_DEPTH, RawNumber } from './exact_json.js';

const NOT_FINITE = 'NaN/Infinity не поддерживаются';
export const TOO_DEEP = `JSON: вложенность глубже ${MAX_DEPTH}`;

const unsupported = (kind) => new TypeError(`неподдерживаемое значение в JSON: ${kind}`);

// Only what JSON itself has: typed arrays, dates, maps and class instances would silently turn
// into objects that no peer can rebuild to the same text.
function isPlainRecord(value) {
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

export function canonicalJson(value) {
  return canonicalValue(value, 0);
}

// `depth`: how many arrays and objects enclose the value.
function canonicalValue(value, depth) {
  if (value === null || value === undefined) return 'null';
  if (value === true) return 'true';
  if (value === false) return 'false';
  if (value instanceof RawNumber) return canonicalRawNumber(value.raw);
  if (typeof value === 'number') {
    if (Number.isInteger(value) && Math.abs(value) < 2 ** 53) return String(value === 0 ? 0 : value);
    return canonicalFloat(value);
  }
  if (typeof value === 'string') return canonicalString(value);
  if (typeof value !== 'object') throw unsupported(typeof value);
  // The parser's own bound: what it reads can be written, and a cycle fails instead of
  // overflowing the stack.
  if (depth >= MAX_DEPTH) throw new RangeError(TOO_DEEP);
  if (Array.isArray(value)) {
    // Array.from visits holes too, so a sparse array writes null where map would write nothing.
    return `[${Array.from(value, (v) => canonicalValue(v, depth + 1)).join(',')}]`;
  }
  if (!isPlainRecord(value)) throw unsupported(value.constructor?.name ?? 'object');
  const keys = Object.keys(value)
    .filter((k) => value[k] !== undefined)
    .sort(compareCodePoints);
  return `{${keys.map((k) => `${canonicalString(k)}:${canonicalValue(value[k], depth + 1)}`).join(',')}}`;
}

function canonicalRawNumber(raw) {
  if (/[.eE]/.test(raw)) return canonicalFloat(Number(raw));
  const negative = raw.startsWith('-');
  const digits = (negative ? raw.slice(1) : raw).replace(/^0+(?=[0-9])/, '');
  return negative && digits !== '0' ? `-${digits}` : digits;
}

export function canonicalFloat(x) {
  if (!Number.isFinite(x)) throw new RangeError(NOT_FINITE);
  if (x === 0) return Object.is(x, -0) ? '-0.0' : '0.0';
  const sign = x < 0 ? '-' : '';
  // toExponential without a digit count gives the shortest digits that round-trip.
  const [mantissa, exp] = Math.abs(x).toExponential().split('e');
  const digits = mantissa.replace('.', '');
  const e = Number(exp);
  if (e >= -4 && e < 16) {
    if (e >= 0) {
      const int = digits.slice(0, e + 1).padEnd(e + 1, '0');
      const frac = digits.slice(e + 1) || '0';
      return `${sign}${int}.${frac}`;
    }
    return `${sign}0.${'0'.repeat(-e - 1)}${digits}`;
  }
  const rest = digits.length > 1 ? `.${digits.slice(1)}` : '';
  const expText = String(Math.abs(e)).padStart(2, '0');
  return `${sign}${digits[0]}${rest}e${e < 0 ? '-' : '+'}${expText}`;
}

const SHORT_ESCAPES = { '"': '\\"', '\\': '\\\\', '\n': '\\n', '\r': '\\r', '\t': '\\t', '\b': '\\b', '\f': '\\f' };

export function canonicalString(s) {
  let out = '"';
  for (const ch of s) {
    const esc = SHORT_ESCAPES[ch];
    if (esc) out += esc;
    else if (ch.charCodeAt(0) < 32) out += `\\u${ch.charCodeAt(0).toString(16).padStart(4, '0')}`;
    else out += ch;
  }
  return `${out}"`;
}

export function compareCodePoints(a, b) {
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const ca = a.codePointAt(i);
    const cb = b.codePointAt(j);
    if (ca !== cb) return ca - cb;
    i += ca > 0xffff ? 2 : 1;
    j += cb > 0xffff ? 2 : 1;
  }
  return (a.length - i) - (b.length - j);
}
