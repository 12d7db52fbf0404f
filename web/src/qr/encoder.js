// A QR code encoder (Model 2): byte mode, error correction level M, the smallest version that
// fits, the mask chosen by a penalty score. `make` gives the module matrix (rows of 1 for dark,
// 0 for light), `draw` paints it on a canvas with a quiet zone of four modules.

export const TOO_LONG = 'Слишком длинный текст для QR';

// Level M, by version (index 0 holds none): error correction codewords per block, and blocks.
export const ECC = [0,
  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
  26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28];
export const BLK = [0,
  1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16,
  17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49];

// GF(256) over x^8 + x^4 + x^3 + x^2 + 1 with generator 2; EXP repeats so sums of logs need no mod.
const EXP = new Uint8Array(512);
const LOG = new Uint8Array(256);
for (let i = 0, x = 1; i < 255; i++) {
  EXP[i] = x;
  LOG[x] = i;
  x <<= 1;
  if (x & 0x100) x ^= 0x11d;
}
for (let i = 255; i < 512; i++) EXP[i] = EXP[i - 255];

const mul = (a, b) => (a === 0 || b === 0 ? 0 : EXP[LOG[a] + LOG[b]]);

export function rawModules(v) {
  let n = (16 * v + 128) * v + 64;
  if (v >= 2) {
    const a = Math.floor(v / 7) + 2;
    n -= (25 * a - 10) * a - 55;
    if (v >= 7) n -= 36;
  }
  return n;
}

export const dataCodewords = (v) => Math.floor(rawModules(v) / 8) - ECC[v] * BLK[v];

const countBits = (v) => (v <= 9 ? 8 : 16);

// (x − α^0)…(x − α^(e−1)), highest term first, its leading 1 left out.
function rsGen(e) {
  let poly = [1];
  for (let i = 0; i < e; i++) {
    const next = new Array(poly.length + 1).fill(0);
    for (let j = 0; j < poly.length; j++) {
      next[j] ^= poly[j];
      next[j + 1] ^= mul(poly[j], EXP[i]);
    }
    poly = next;
  }
  return poly.slice(1);
}

function rsRem(data, gen) {
  const rem = new Array(gen.length).fill(0);
  for (const byte of data) {
    const factor = byte ^ rem.shift();
    rem.push(0);
    for (let i = 0; i < gen.length; i++) rem[i] ^= mul(gen[i], factor);
  }
  return rem;
}

function pickVersion(length) {
  for (let v = 1; v <= 40; v++) {
    if (4 + countBits(v) + 8 * length <= 8 * dataCodewords(v)) return v;
  }
  throw new Error(TOO_LONG);
}

function dataStream(bytes, v) {
  const capacity = 8 * dataCodewords(v);
  const bits = [];
  const put = (value, n) => {
    for (let i = n - 1; i >= 0; i--) bits.push((value >>> i) & 1);
  };
  put(0b0100, 4);
  put(bytes.length, countBits(v));
  for (const b of bytes) put(b, 8);
  put(0, Math.min(4, capacity - bits.length));
  put(0, (8 - (bits.length % 8)) % 8);
  for (let pad = 0xec; bits.length < capacity; pad ^= 0xec ^ 0x11) put(pad, 8);
  const words = [];
  for (let i = 0; i < bits.length; i += 8) {
    let w = 0;
    for (let j = 0; j < 8; j++) w = (w << 1) | bits[i + j];
    words.push(w);
  }
  return words;
}

function interleave(words, v) {
  const b = BLK[v];
  const e = ECC[v];
  const total = Math.floor(rawModules(v) / 8);
  const shortBlocks = b - (total % b);
  const shortLen = Math.floor(total / b) - e;
  const gen = rsGen(e);
  const blocks = [];
  for (let i = 0, at = 0; i < b; i++) {
    const len = shortLen + (i < shortBlocks ? 0 : 1);
    const data = words.slice(at, at + len);
    at += len;
    blocks.push({ data, ecc: rsRem(data, gen) });
  }
  const out = [];
  for (let i = 0; i <= shortLen; i++) {
    for (const block of blocks) if (i < block.data.length) out.push(block.data[i]);
  }
  for (let i = 0; i < e; i++) for (const block of blocks) out.push(block.ecc[i]);
  return out;
}

export function alignmentPositions(v) {
  if (v < 2) return [];
  const size = 4 * v + 17;
  const n = Math.floor(v / 7) + 2;
  const step = v === 32 ? 26 : 2 * Math.ceil((4 * v + 4) / (2 * n - 2));
  const out = [6];
  for (let pos = size - 7; out.length < n; pos -= step) out.splice(1, 0, pos);
  return out;
}

// The remainder of value × x^bits divided by poly, appended to value.
function bch(value, poly, bits) {
  let rem = value << bits;
  const top = Math.floor(Math.log2(poly));
  for (let i = Math.floor(Math.log2(rem || 1)); i >= top; i--) {
    if ((rem >>> i) & 1) rem ^= poly << (i - top);
  }
  return (value << bits) | rem;
}

const MASKS = [
  (x, y) => (x + y) % 2 === 0,
  (x, y) => y % 2 === 0,
  (x) => x % 3 === 0,
  (x, y) => (x + y) % 3 === 0,
  (x, y) => (Math.floor(x / 3) + Math.floor(y / 2)) % 2 === 0,
  (x, y) => ((x * y) % 2) + ((x * y) % 3) === 0,
  (x, y) => (((x * y) % 2) + ((x * y) % 3)) % 2 === 0,
  (x, y) => (((x + y) % 2) + ((x * y) % 3)) % 2 === 0,
];

class QrSymbol {
  constructor(v) {
    this.v = v;
    this.size = 4 * v + 17;
    this.m = Array.from({ length: this.size }, () => new Array(this.size).fill(0));
    this.fn = Array.from({ length: this.size }, () => new Array(this.size).fill(false));
  }

  set(x, y, dark) {
    this.m[y][x] = dark ? 1 : 0;
    this.fn[y][x] = true;
  }

  functionPatterns() {
    const { size, v } = this;
    for (let i = 0; i < size; i++) {
      this.set(6, i, i % 2 === 0);
      this.set(i, 6, i % 2 === 0);
    }
    for (const [cx, cy] of [[3, 3], [size - 4, 3], [3, size - 4]]) this.finder(cx, cy);
    const pos = alignmentPositions(v);
    const last = pos.length - 1;
    for (let i = 0; i < pos.length; i++) {
      for (let j = 0; j < pos.length; j++) {
        if ((i === 0 && j === 0) || (i === 0 && j === last) || (i === last && j === 0)) continue;
        for (let dy = -2; dy <= 2; dy++) {
          for (let dx = -2; dx <= 2; dx++) this.set(pos[i] + dx, pos[j] + dy, Math.max(Math.abs(dx), Math.abs(dy)) !== 1);
        }
      }
    }
    this.format(0);
    if (v >= 7) {
      const bits = bch(v, 0x1f25, 12);
      for (let i = 0; i < 18; i++) {
        const dark = (bits >>> i) & 1;
        const a = size - 11 + (i % 3);
        const b = Math.floor(i / 3);
        this.set(a, b, dark);
        this.set(b, a, dark);
      }
    }
  }

  finder(cx, cy) {
    for (let dy = -4; dy <= 4; dy++) {
      for (let dx = -4; dx <= 4; dx++) {
        const x = cx + dx;
        const y = cy + dy;
        if (x < 0 || y < 0 || x >= this.size || y >= this.size) continue;
        const d = Math.max(Math.abs(dx), Math.abs(dy));
        this.set(x, y, d !== 2 && d !== 4);
      }
    }
  }

  format(mask) {
    const { size } = this;
    const bits = bch(mask, 0x537, 10) ^ 0x5412;
    const bit = (i) => (bits >>> i) & 1;
    for (let i = 0; i <= 5; i++) this.set(8, i, bit(i));
    this.set(8, 7, bit(6));
    this.set(8, 8, bit(7));
    this.set(7, 8, bit(8));
    for (let i = 9; i < 15; i++) this.set(14 - i, 8, bit(i));
    for (let i = 0; i < 8; i++) this.set(size - 1 - i, 8, bit(i));
    for (let i = 8; i < 15; i++) this.set(8, size - 15 + i, bit(i));
    this.set(8, size - 8, 1);
  }

  place(codewords) {
    const { size } = this;
    let bit = 0;
    const total = codewords.length * 8;
    let upward = true;
    for (let right = size - 1; right >= 1; right -= 2) {
      if (right === 6) right = 5;
      for (let k = 0; k < size; k++) {
        const y = upward ? size - 1 - k : k;
        for (const x of [right, right - 1]) {
          if (this.fn[y][x]) continue;
          if (bit < total) this.m[y][x] = (codewords[bit >>> 3] >>> (7 - (bit & 7))) & 1;
          bit++;
        }
      }
      upward = !upward;
    }
  }

  applyMask(mask) {
    const test = MASKS[mask];
    for (let y = 0; y < this.size; y++) {
      for (let x = 0; x < this.size; x++) if (!this.fn[y][x] && test(x, y)) this.m[y][x] ^= 1;
    }
  }

  penalty() {
    const { m, size } = this;
    let score = 0;
    const runs = (at) => {
      let run = 1;
      for (let i = 1; i <= size; i++) {
        if (i < size && at(i) === at(i - 1)) {
          run++;
        } else {
          if (run >= 5) score += run - 2;
          run = 1;
        }
      }
    };
    for (let y = 0; y < size; y++) runs((x) => m[y][x]);
    for (let x = 0; x < size; x++) runs((y) => m[y][x]);
    let dark = 0;
    for (let y = 0; y < size; y++) {
      for (let x = 0; x < size; x++) {
        dark += m[y][x];
        if (x + 1 < size && y + 1 < size) {
          const c = m[y][x];
          if (m[y][x + 1] === c && m[y + 1][x] === c && m[y + 1][x + 1] === c) score += 3;
        }
      }
    }
    const total = size * size;
    score += 10 * (Math.ceil(Math.abs(20 * dark - 10 * total) / total) - 1);
    return score;
  }
}

export function make(text) {
  const bytes = new TextEncoder().encode(text == null ? '' : String(text));
  const v = pickVersion(bytes.length);
  const sym = new QrSymbol(v);
  sym.functionPatterns();
  sym.place(interleave(dataStream(bytes, v), v));
  let best = 0;
  let bestScore = Infinity;
  for (let mask = 0; mask < 8; mask++) {
    sym.applyMask(mask);
    sym.format(mask);
    const score = sym.penalty();
    if (score < bestScore) {
      best = mask;
      bestScore = score;
    }
    sym.applyMask(mask);
  }
  sym.applyMask(best);
  sym.format(best);
  return sym.m;
}

const QUIET = 4;
const DEFAULT_PX = 260;

export function draw(canvas, text, px) {
  const matrix = make(text);
  const n = matrix.length + 2 * QUIET;
  const cell = Math.floor((px || DEFAULT_PX) / n);
  canvas.width = cell * n;
  canvas.height = cell * n;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.fillStyle = '#000';
  for (let y = 0; y < matrix.length; y++) {
    for (let x = 0; x < matrix.length; x++) {
      if (matrix[y][x]) ctx.fillRect((x + QUIET) * cell, (y + QUIET) * cell, cell, cell);
    }
  }
}
