// GIFs made for tests: whole animations through gifenc, with the few things it does not write
// (frame offsets, interlaced rows) patched in afterwards, and hand-made byte streams for input
// no encoder would produce.
import * as gifencModule from 'gifenc';

// CommonJS under node, a module under the bundler.
const { GIFEncoder } = gifencModule.quantize ? gifencModule : gifencModule.default;

const PASSES = [
  [0, 8],
  [4, 8],
  [2, 4],
  [1, 2],
];

// Rows in the order an interlaced frame stores them.
function interlacedRows(index, w, h) {
  const out = new Uint8Array(index.length);
  let at = 0;
  for (const [start, step] of PASSES) {
    for (let y = start; y < h; y += step) {
      out.set(index.subarray(y * w, (y + 1) * w), at);
      at += w;
    }
  }
  return out;
}

// frames: {w, h, index, palette?, x?, y?, delay?, dispose?, transparentIndex?, interlaced?};
// the first frame's size is the screen and its palette the global one.
export function makeGif(frames) {
  const gif = GIFEncoder();
  const patches = [];
  frames.forEach((f, i) => {
    const before = gif.bytes().length;
    const index = f.interlaced ? interlacedRows(f.index, f.w, f.h) : f.index;
    gif.writeFrame(index, f.w, f.h, {
      palette: i === 0 || f.palette ? f.palette : undefined,
      delay: f.delay ?? 0,
      dispose: f.dispose ?? -1,
      transparent: f.transparentIndex !== undefined,
      transparentIndex: f.transparentIndex ?? 0,
      repeat: 0,
    });
    patches.push({ before, x: f.x ?? 0, y: f.y ?? 0, interlaced: Boolean(f.interlaced) });
  });
  gif.finish();
  const bytes = gif.bytes();
  for (const { before, x, y, interlaced } of patches) {
    let at = before;
    while (!(bytes[at] === 0x21 && bytes[at + 1] === 0xf9 && bytes[at + 2] === 4 && bytes[at + 8] === 0x2c)) at++;
    const d = at + 8;
    bytes.set([x & 255, x >> 8, y & 255, y >> 8], d + 1);
    if (interlaced) bytes[d + 9] |= 0x40;
  }
  return bytes;
}

// A frame of one colour index.
export const solid = (w, h, value, more = {}) => ({ w, h, index: new Uint8Array(w * h).fill(value), ...more });

const concat = (parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};

const u16 = (v) => [v & 255, v >> 8];

// LZW codes packed least significant bit first, all `bits` wide, in data sub-blocks.
export function packCodes(codes, bits) {
  const out = [];
  let acc = 0;
  let n = 0;
  for (const c of codes) {
    acc |= c << n;
    n += bits;
    while (n >= 8) {
      out.push(acc & 255);
      acc >>= 8;
      n -= 8;
    }
  }
  if (n > 0) out.push(acc & 255);
  const blocks = [];
  for (let i = 0; i < out.length; i += 255) {
    const part = out.slice(i, i + 255);
    blocks.push(part.length, ...part);
  }
  return [...blocks, 0];
}

// One image block: descriptor, optional local palette, code size and data.
export function imageBlock({ x = 0, y = 0, w, h, palette = null, codeSize = 2, data }) {
  const flags = palette ? 0x80 | (Math.log2(palette.length) - 1) : 0;
  return concat([
    [0x2c, ...u16(x), ...u16(y), ...u16(w), ...u16(h), flags],
    palette ? palette.flat() : [],
    [codeSize],
    data,
  ]);
}

// A 1×1-pixel frame of colour 0 (clear, 0, end at three bits).
export const ONE_PIXEL = packCodes([4, 0, 5], 3);

// A whole file from its screen, global palette (four colours or null) and blocks.
export function rawGif({ width, height, palette = [[0, 0, 0], [255, 255, 255], [255, 0, 0], [0, 0, 255]], blocks = [], trailer = true }) {
  const flags = palette ? 0x80 | (Math.log2(palette.length) - 1) : 0;
  return concat([
    [...'GIF89a'].map((c) => c.charCodeAt(0)),
    [...u16(width), ...u16(height), flags, 0, 0],
    palette ? palette.flat() : [],
    ...blocks,
    trailer ? [0x3b] : [],
  ]);
}
