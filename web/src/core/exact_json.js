// A JSON reader that keeps every number as the text it was written in, so that a signed payload
// can be written back byte for byte in canonical form before its numbers become doubles.

export class RawNumber {
  constructor(raw) {
    this.raw = raw;
  }
}

// Arrays and objects nest at most this deep: deeper input fails as a syntax error instead of
// overflowing the stack.
export const MAX_DEPTH = 512;

const NUMBER = /-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?/y;

function isSpace(c) {
  return c === ' ' || c === '\t' || c === '\n' || c === '\r';
}

// Own data property, so that a key such as "__proto__" stays a plain member.
function setMember(obj, key, value) {
  Object.defineProperty(obj, key, { value, writable: true, enumerable: true, configurable: true });
}

export function parseExactJson(text) {
  const s = String(text);
  const n = s.length;
  let i = 0;
  let depth = 0;

  const fail = (reason, at = i) => {
    throw new SyntaxError(`JSON: ${reason} в позиции ${at}`);
  };
  const skip = () => {
    while (i < n && isSpace(s[i])) i++;
  };

  const parseString = () => {
    const start = i;
    i++;
    for (;;) {
      if (i >= n) fail('незакрытая строка', n);
      const c = s[i];
      if (c === '\\') i += 2;
      else if (c === '"') break;
      else i++;
    }
    i++;
    // The literal's escapes and control characters follow the standard string rules.
    return JSON.parse(s.slice(start, i));
  };

  const enter = () => {
    if (++depth > MAX_DEPTH) fail(`вложенность глубже ${MAX_DEPTH}`);
    i++;
  };

  const parseValue = () => {
    skip();
    const c = s[i];
    if (c === '{') {
      enter();
      const obj = {};
      skip();
      if (s[i] === '}') {
        i++;
        depth--;
        return obj;
      }
      for (;;) {
        skip();
        if (s[i] !== '"') fail('ожидался ключ');
        const key = parseString();
        skip();
        if (s[i++] !== ':') fail('ожидалось :');
        setMember(obj, key, parseValue());
        skip();
        const d = s[i];
        if (d === ',') {
          i++;
          continue;
        }
        if (d === '}') {
          i++;
          depth--;
          return obj;
        }
        fail('ожидалось , или }');
      }
    }
    if (c === '[') {
      enter();
      const arr = [];
      skip();
      if (s[i] === ']') {
        i++;
        depth--;
        return arr;
      }
      for (;;) {
        arr.push(parseValue());
        skip();
        const d = s[i];
        if (d === ',') {
          i++;
          continue;
        }
        if (d === ']') {
          i++;
          depth--;
          return arr;
        }
        fail('ожидалось , или ]');
      }
    }
    if (c === '"') return parseString();
    if (s.startsWith('true', i)) {
      i += 4;
      return true;
    }
    if (s.startsWith('false', i)) {
      i += 5;
      return false;
    }
    if (s.startsWith('null', i)) {
      i += 4;
      return null;
    }
    NUMBER.lastIndex = i;
    const m = NUMBER.exec(s);
    if (!m) fail('неожиданный символ');
    i += m[0].length;
    return new RawNumber(m[0]);
  };

  const value = parseValue();
  skip();
  if (i !== n) fail('лишние символы');
  return value;
}

// Every RawNumber becomes the double nearest to its text.
export function unwrapNumbers(value) {
  if (value instanceof RawNumber) return Number(value.raw);
  if (Array.isArray(value)) return value.map(unwrapNumbers);
  if (value !== null && typeof value === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(value)) setMember(out, k, unwrapNumbers(v));
    return out;
  }
  return value;
}

// The plain JSON text of a message as it goes on the wire: no white space, members in the order
// they were set, absent members left out, numbers in shortest round-trip form (non-finite ones as
// null, as the standard writer does); a RawNumber is written with its own text.
export function writeJson(value) {
  const out = writeValue(value);
  return out === undefined ? 'null' : out;
}

function writeValue(v) {
  if (v === null) return 'null';
  if (v instanceof RawNumber) return v.raw;
  switch (typeof v) {
    case 'boolean':
      return v ? 'true' : 'false';
    case 'number':
      return Number.isFinite(v) ? String(v) : 'null';
    case 'string':
      return JSON.stringify(v);
    case 'object':
      break;
    default:
      return undefined;
  }
  if (typeof v.toJSON === 'function') return writeValue(v.toJSON());
  if (Array.isArray(v)) {
    return `[${v.map((e) => writeValue(e) ?? 'null').join(',')}]`;
  }
  const parts = [];
  for (const k of Object.keys(v)) {
    const w = writeValue(v[k]);
    if (w !== undefined) parts.push(`${JSON.stringify(k)}:${w}`);
  }
  return `{${parts.join(',')}}`;
}
