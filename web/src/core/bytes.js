// Byte helpers shared by every layer that handles keys, frames, files and native commands.

const encoder = new TextEncoder();
const strictDecoder = new TextDecoder('utf-8', { fatal: true });

// Lone surrogates become U+FFFD.
export function utf8Encode(text) {
  return encoder.encode(text);
}

// Strict: any invalid sequence fails; a leading byte-order mark is dropped.
export function utf8Decode(bytes) {
  return strictDecoder.decode(bytes);
}

const B64_CODES = utf8Encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
const PAD = 61;
const asciiDecoder = new TextDecoder('latin1');

export function b64encode(bytes) {
  // Engines that have the built-in encoder do it in one native pass.
  if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
  // Else the letters go into a byte array turned into text at once: building a binary string
  // first and encoding it costs several times as much on pieces of a file.
  const n = bytes.length;
  const out = new Uint8Array(Math.ceil(n / 3) * 4);
  let o = 0;
  let i = 0;
  for (; i + 3 <= n; i += 3) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[o++] = B64_CODES[v >> 18];
    out[o++] = B64_CODES[(v >> 12) & 63];
    out[o++] = B64_CODES[(v >> 6) & 63];
    out[o++] = B64_CODES[v & 63];
  }
  if (i < n) {
    const two = i + 1 < n;
    const v = (bytes[i] << 16) | (two ? bytes[i + 1] << 8 : 0);
    out[o++] = B64_CODES[v >> 18];
    out[o++] = B64_CODES[(v >> 12) & 63];
    out[o++] = two ? B64_CODES[(v >> 6) & 63] : PAD;
    out[o++] = PAD;
  }
  return asciiDecoder.decode(out);
}

// Letter code → its six bits; -1 for anything that is not a base64 letter.
const B64_VALUES = new Int16Array(256).fill(-1);
B64_CODES.forEach((code, i) => {
  B64_VALUES[code] = i;
});

// Forgiving base64: white space ignored, padding optional but exact when present.
export function b64decode(text) {
  if (typeof text !== 'string') throw new TypeError('неверный base64');
  if (typeof Uint8Array.fromBase64 === 'function') {
    try {
      return Uint8Array.fromBase64(text);
    } catch {
      throw new Error('неверный base64');
    }
  }
  return decodePlain(text) ?? decodeForgiving(text);
}

// Base64 without white space, as every peer and the native side write it, straight into bytes:
// the letters are read once, with no binary string in between. Null for anything else.
function decodePlain(text) {
  let n = text.length;
  if (n % 4 === 0 && n > 0 && text.charCodeAt(n - 1) === PAD) n -= text.charCodeAt(n - 2) === PAD ? 2 : 1;
  if (n % 4 === 1) return null;
  const letters = n > 0 && n <= text.length ? utf8Encode(text.slice(0, n)) : new Uint8Array(0);
  if (letters.length !== n) return null;
  const out = new Uint8Array(Math.floor((n * 3) / 4));
  const whole = n - (n % 4);
  let bad = 0;
  let o = 0;
  for (let i = 0; i < whole; i += 4) {
    const v = (B64_VALUES[letters[i]] << 18) | (B64_VALUES[letters[i + 1]] << 12)
      | (B64_VALUES[letters[i + 2]] << 6) | B64_VALUES[letters[i + 3]];
    bad |= v;
    out[o++] = v >> 16;
    out[o++] = (v >> 8) & 255;
    out[o++] = v & 255;
  }
  if (whole < n) {
    // Two or three letters at the end; the bits left over are dropped.
    const third = whole + 2 < n ? B64_VALUES[letters[whole + 2]] : 0;
    const v = (B64_VALUES[letters[whole]] << 18) | (B64_VALUES[letters[whole + 1]] << 12) | (third << 6);
    bad |= v | third;
    out[o++] = v >> 16;
    if (whole + 2 < n) out[o++] = (v >> 8) & 255;
  }
  return bad < 0 ? null : out;
}

function decodeForgiving(text) {
  let bin;
  try {
    bin = atob(text);
  } catch {
    throw new Error('неверный base64');
  }
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function randomBytes(n) {
  return crypto.getRandomValues(new Uint8Array(n));
}

export function concatBytes(...parts) {
  let total = 0;
  for (const p of parts) total += p.length;
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'));

export function toHex(bytes) {
  let out = '';
  for (const b of bytes) out += HEX[b];
  return out;
}

export function unixNow() {
  return Math.floor(Date.now() / 1000);
}
