// A GIF reader in two passes: the block structure is walked first, so every size is known and
// checked before a pixel buffer exists, and then frames are composited one at a time into a
// screen buffer that the caller keeps. Frames are clipped to the screen and their LZW output is
// cut at their own pixel count, so no header can make it write or work past what it declared.
import { UserError } from './error_text.js';

export const GIF_TOO_HEAVY = 'GIF слишком тяжёлый';
export const CANNOT_OPEN = 'Не удалось открыть картинку';
export const MAX_SIDE = 4096;
export const MAX_FRAMES = 400;
// A frame without a duration is shown as browsers show it.
export const DEFAULT_DELAY = 100;

const SIGNATURES = ['GIF87a', 'GIF89a'];
const EXTENSION = 0x21;
const IMAGE = 0x2c;
const TRAILER = 0x3b;
const CONTROL = 0xf9;
const MAX_CODES = 4096;
// Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th from 2,
// every 2nd from 1.
const PASS_START = [0, 4, 2, 1];
const PASS_STEP = [8, 8, 4, 2];

const tooHeavy = () => new UserError(GIF_TOO_HEAVY);
const unreadable = () => new UserError(CANNOT_OPEN);

// The screen and the first MAX_FRAMES frames as offsets into the bytes; nothing after them is
// read. Truncation inside a block, an unknown block, a frame without a palette or a bad LZW code
// size make the file unreadable; a side over MAX_SIDE makes it too heavy.
export function scanGif(bytes) {
  const n = bytes.length;
  const head = n >= 13 ? String.fromCharCode(...bytes.subarray(0, 6)) : '';
  if (!SIGNATURES.includes(head)) throw unreadable();
  const u16 = (at) => bytes[at] | (bytes[at + 1] << 8);
  const width = u16(6);
  const height = u16(8);
  if (width > MAX_SIDE || height > MAX_SIDE) throw tooHeavy();
  if (width === 0 || height === 0) throw unreadable();
  let p = 13;
  const need = (k) => {
    if (p + k > n) throw unreadable();
  };
  const paletteAt = (flags) => {
    if (!(flags & 0x80)) return null;
    const colours = 2 << (flags & 7);
    need(3 * colours);
    const palette = { at: p, colours };
    p += 3 * colours;
    return palette;
  };
  const skipSubBlocks = () => {
    for (;;) {
      need(1);
      const size = bytes[p++];
      if (size === 0) return;
      need(size);
      p += size;
    }
  };
  const global = paletteAt(bytes[10]);
  const frames = [];
  let control = null;
  while (frames.length < MAX_FRAMES && p < n) {
    const label = bytes[p++];
    if (label === TRAILER) break;
    if (label === EXTENSION) {
      need(1);
      const kind = bytes[p++];
      if (kind === CONTROL) {
        need(5);
        if (bytes[p] >= 4) control = { flags: bytes[p + 1], delay: u16(p + 2), index: bytes[p + 4] };
      }
      skipSubBlocks();
    } else if (label === IMAGE) {
      need(9);
      const frame = { x: u16(p), y: u16(p + 2), w: u16(p + 4), h: u16(p + 6) };
      const flags = bytes[p + 8];
      p += 9;
      if (frame.w > MAX_SIDE || frame.h > MAX_SIDE) throw tooHeavy();
      const palette = paletteAt(flags) ?? global;
      if (!palette) throw unreadable();
      need(1);
      const codeSize = bytes[p++];
      if (codeSize < 1 || codeSize > 8) throw unreadable();
      const data = p;
      skipSubBlocks();
      const transparent = control && control.flags & 1 ? control.index : -1;
      frames.push({
        ...frame,
        palette: palette.at,
        colours: palette.colours,
        codeSize,
        data,
        interlaced: Boolean(flags & 0x40),
        transparent,
        disposal: control ? (control.flags >> 2) & 7 : 0,
        delay: control && control.delay > 0 ? control.delay * 10 : DEFAULT_DELAY,
      });
      control = null;
    } else {
      throw unreadable();
    }
  }
  if (frames.length === 0) throw unreadable();
  return { width, height, frames };
}

// Frames drawn in order onto a transparent screen, each after the previous one's disposal:
// 2 clears its rectangle, 3 puts back what was under it. The second buffer exists only for 3.
export class GifScreen {
  constructor(bytes, gif) {
    this.bytes = bytes;
    this.gif = gif;
    this.pixels = new Uint8Array(gif.width * gif.height * 4);
    this.saved = null;
    this.next = 0;
    this.undo = null;
    this.prefix = new Uint16Array(MAX_CODES);
    this.suffix = new Uint8Array(MAX_CODES);
    this.stack = new Uint8Array(MAX_CODES + 1);
  }

  // The screen as frame `index` leaves it; frames are drawn forward only.
  drawTo(index) {
    while (this.next <= index) this.drawNext();
    return this.pixels;
  }

  drawNext() {
    const frame = this.gif.frames[this.next++];
    this.disposePrevious();
    const box = this.clip(frame);
    if (frame.disposal === 3) {
      this.saved ??= new Uint8Array(this.pixels.length);
      this.copyBox(this.pixels, this.saved, box);
    }
    this.decode(frame);
    this.undo = frame.disposal === 2 || frame.disposal === 3 ? { box, disposal: frame.disposal } : null;
  }

  disposePrevious() {
    if (!this.undo) return;
    const { box, disposal } = this.undo;
    if (disposal === 3) this.copyBox(this.saved, this.pixels, box);
    else this.fillBox(box);
    this.undo = null;
  }

  clip(frame) {
    const { width, height } = this.gif;
    return {
      x0: Math.min(frame.x, width),
      y0: Math.min(frame.y, height),
      x1: Math.min(frame.x + frame.w, width),
      y1: Math.min(frame.y + frame.h, height),
    };
  }

  copyBox(from, to, box) {
    const row = this.gif.width * 4;
    for (let y = box.y0; y < box.y1; y++) {
      to.set(from.subarray(y * row + box.x0 * 4, y * row + box.x1 * 4), y * row + box.x0 * 4);
    }
  }

  fillBox(box) {
    const row = this.gif.width * 4;
    for (let y = box.y0; y < box.y1; y++) this.pixels.fill(0, y * row + box.x0 * 4, y * row + box.x1 * 4);
  }

  // LZW codes are read from the frame's sub-blocks and each pixel goes straight to the screen;
  // decoding stops at the frame's pixel count, at the end code or when the data runs out. A code
  // that names no table entry yet makes the file unreadable.
  decode(frame) {
    const { bytes, pixels, prefix, suffix, stack } = this;
    const screenW = this.gif.width;
    const { x: left0, w: width, h: height, transparent, colours, palette, interlaced } = frame;
    const total = width * height;
    if (total === 0) return;
    const rowBase = (row) => (row < height && frame.y + row < this.gif.height ? (frame.y + row) * screenW * 4 : -1);
    const clear = 1 << frame.codeSize;
    const end = clear + 1;
    for (let c = 0; c < clear; c++) suffix[c] = c;
    let size = frame.codeSize + 1;
    let mask = (1 << size) - 1;
    let avail = clear + 2;
    let old = -1;
    let first = 0;
    let p = frame.data;
    let left = 0;
    let bits = 0;
    let datum = 0;
    let done = 0;
    let col = 0;
    let row = 0;
    let pass = 0;
    let base = rowBase(row);
    for (;;) {
      while (bits < size) {
        if (left === 0) {
          left = bytes[p++];
          if (left === 0) return;
        }
        datum |= bytes[p++] << bits;
        bits += 8;
        left--;
      }
      const code = datum & mask;
      datum >>>= size;
      bits -= size;
      if (code === clear) {
        size = frame.codeSize + 1;
        mask = (1 << size) - 1;
        avail = clear + 2;
        old = -1;
        continue;
      }
      if (code === end) return;
      let sp = 0;
      if (old === -1) {
        if (code > clear) throw unreadable();
        stack[sp++] = code;
        first = code;
      } else {
        if (code > avail) throw unreadable();
        let c = code;
        if (code === avail) {
          stack[sp++] = first;
          c = old;
        }
        while (c > end) {
          stack[sp++] = suffix[c];
          c = prefix[c];
        }
        first = c;
        stack[sp++] = c;
        if (avail < MAX_CODES) {
          prefix[avail] = old;
          suffix[avail] = first;
          avail++;
          if (avail > mask && size < 12) {
            size++;
            mask = (1 << size) - 1;
          }
        }
      }
      old = code;
      while (sp > 0) {
        const index = stack[--sp];
        const x = left0 + col;
        if (base >= 0 && x < screenW && index !== transparent && index < colours) {
          const o = base + x * 4;
          const q = palette + index * 3;
          pixels[o] = bytes[q];
          pixels[o + 1] = bytes[q + 1];
          pixels[o + 2] = bytes[q + 2];
          pixels[o + 3] = 255;
        }
        if (++done === total) return;
        if (++col === width) {
          col = 0;
          if (!interlaced) row++;
          else {
            row += PASS_STEP[pass];
            while (row >= height && pass < 3) row = PASS_START[++pass];
          }
          base = rowBase(row);
        }
      }
    }
  }
}
