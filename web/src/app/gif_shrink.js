// Re-encoding an animated GIF until it fits a box and a byte limit: ten steps from mild to
// strong (smaller, fewer colours, fewer frames), the first result that fits wins. Pure
// JavaScript on bytes, so every engine, and node, gives the same result.
import * as gifencModule from 'gifenc';
import { b64encode } from '../core/bytes.js';
import { UserError } from './error_text.js';
import { CANNOT_OPEN, GIF_TOO_HEAVY, GifScreen, MAX_FRAMES, scanGif } from './gif_frames.js';

// The library ships as CommonJS for node and as a module for the bundler.
const gifenc = gifencModule.quantize ? gifencModule : gifencModule.default;

export { CANNOT_OPEN, GIF_TOO_HEAVY };

export const STEPS = Object.freeze(
  [
    [1, 64, 80],
    [0.8, 48, 80],
    [0.7, 48, 60],
    [0.6, 32, 60],
    [0.55, 32, 45],
    [0.5, 24, 36],
    [0.45, 24, 28],
    [0.42, 16, 22],
    [0.38, 16, 16],
    [0.34, 16, 12],
  ].map(([scale, colours, frames]) => Object.freeze({ scale, colours, frames })),
);
export const MAX_FILE_BYTES = 64 * 1024 * 1024;
// Decoding is paid per step, so the budget covers the whole call.
export const MAX_DECODED_PIXELS = 2 ** 30;
const MIN_WIDTH = 32;
const MIN_HEIGHT = 24;
const MIN_DELAY = 20;
const SAMPLE_FRAMES = 6;
const FORMAT = 'rgba4444';

export const stepSize = (width, height, step) => ({
  w: Math.max(MIN_WIDTH, Math.round(width * step.scale)),
  h: Math.max(MIN_HEIGHT, Math.round(height * step.scale)),
});

// Which frames a palette is learnt from: six spread over the animation, or all of them.
export function sampleIndexes(count) {
  if (count <= SAMPLE_FRAMES) return Array.from({ length: count }, (_, i) => i);
  return Array.from({ length: SAMPLE_FRAMES }, (_, c) => Math.floor((c * count) / SAMPLE_FRAMES));
}

// Between steps the page gets a turn to draw, so its progress toast keeps moving.
const breath = () => new Promise((resolve) => setTimeout(resolve, 0));

const dataUrl = (bytes) => `data:image/gif;base64,${b64encode(bytes)}`;

async function bytesOf(file) {
  try {
    return new Uint8Array(await file.arrayBuffer());
  } catch {
    throw new UserError(CANNOT_OPEN);
  }
}

// For each output pixel along one axis, the source pixels it covers and how much of each, the
// weights adding up to one. `offset` is where the visible part starts, `span` how much of the
// source one output pixel covers.
function axisWeights(out, offset, span, limit) {
  const start = new Int32Array(out);
  const count = new Int32Array(out);
  const at = new Int32Array(out);
  const weights = [];
  for (let i = 0; i < out; i++) {
    const a = offset + i * span;
    const b = a + span;
    const from = Math.max(0, Math.min(limit - 1, Math.floor(a)));
    const to = Math.max(from + 1, Math.min(limit, Math.ceil(b)));
    start[i] = from;
    count[i] = to - from;
    at[i] = weights.length;
    for (let s = from; s < to; s++) weights.push((Math.min(b, s + 1) - Math.max(a, s)) / span);
  }
  return { start, count, at, weights: Float64Array.from(weights) };
}

// The screen scaled to cover w × h, centred, what overflows cut equally on both sides; each
// output pixel is the area average of the source it covers, colours weighted by their alpha so
// transparent pixels leave no dark fringe.
export function coverResize(src, sw, sh, w, h) {
  const span = 1 / Math.max(w / sw, h / sh);
  const xs = axisWeights(w, (sw - w * span) / 2, span, sw);
  const ys = axisWeights(h, (sh - h * span) / 2, span, sh);
  const out = new Uint8Array(w * h * 4);
  const acc = new Float64Array(w * 4);
  for (let oy = 0; oy < h; oy++) {
    acc.fill(0);
    for (let r = 0; r < ys.count[oy]; r++) {
      const rowWeight = ys.weights[ys.at[oy] + r];
      const rowAt = (ys.start[oy] + r) * sw * 4;
      for (let ox = 0; ox < w; ox++) {
        let pr = 0;
        let pg = 0;
        let pb = 0;
        let pa = 0;
        const first = rowAt + xs.start[ox] * 4;
        const wAt = xs.at[ox];
        for (let c = 0; c < xs.count[ox]; c++) {
          const q = first + c * 4;
          const a = src[q + 3] * xs.weights[wAt + c];
          pr += src[q] * a;
          pg += src[q + 1] * a;
          pb += src[q + 2] * a;
          pa += a;
        }
        const o = ox * 4;
        acc[o] += pr * rowWeight;
        acc[o + 1] += pg * rowWeight;
        acc[o + 2] += pb * rowWeight;
        acc[o + 3] += pa * rowWeight;
      }
    }
    for (let ox = 0; ox < w; ox++) {
      const i = ox * 4;
      const a = acc[i + 3];
      if (a <= 0) continue;
      const o = (oy * w + ox) * 4;
      out[o] = Math.round(acc[i] / a);
      out[o + 1] = Math.round(acc[i + 1] / a);
      out[o + 2] = Math.round(acc[i + 2] / a);
      out[o + 3] = Math.round(a);
    }
  }
  return out;
}

// The frames one step keeps: every `stride`th, composited on the full screen, scaled to w × h,
// each lasting as long as the frames it stands for.
function keptFrames(bytes, gif, w, h, stride) {
  const screen = new GifScreen(bytes, gif);
  const frames = [];
  for (let i = 0; i < gif.frames.length; i += stride) {
    const pixels = screen.drawTo(i);
    frames.push({
      rgba: coverResize(pixels, gif.width, gif.height, w, h),
      delay: Math.max(MIN_DELAY, Math.round(gif.frames[i].delay * stride)),
    });
  }
  return frames;
}

// Pixels decoded to reach the last kept frame.
function decodeCost(gif, stride) {
  const last = Math.floor((gif.frames.length - 1) / stride) * stride;
  let cost = 0;
  for (let i = 0; i <= last; i++) cost += gif.frames[i].w * gif.frames[i].h;
  return cost;
}

// One palette for all frames, learnt from a sample of them; the palette's fully transparent
// entry, if any, is the transparent index, so no opaque colour is lost to it.
export function encodeFrames(frames, w, h, colours) {
  const picks = sampleIndexes(frames.length);
  const sample = new Uint8Array(picks.length * w * h * 4);
  picks.forEach((f, i) => sample.set(frames[f].rgba, i * w * h * 4));
  const palette = gifenc.quantize(sample, colours, { format: FORMAT, oneBitAlpha: true });
  const transparentIndex = palette.findIndex((c) => c[3] === 0);
  const out = gifenc.GIFEncoder();
  frames.forEach((frame, i) => {
    out.writeFrame(gifenc.applyPalette(frame.rgba, palette, FORMAT), w, h, {
      palette: i === 0 ? palette : undefined,
      delay: frame.delay,
      transparent: transparentIndex >= 0,
      transparentIndex: Math.max(0, transparentIndex),
      repeat: 0,
    });
  });
  out.finish();
  return out.bytes();
}

// A file within the limit comes back as it is. Otherwise each step is tried in turn; a step
// whose size and stride equal the previous one's reuses its frames. Null when none fits.
export async function gifShrink(file, width, height, maxBytes) {
  const size = Number(file?.size);
  if (!Number.isSafeInteger(size) || size < 0) throw new UserError(CANNOT_OPEN);
  if (size <= maxBytes) return dataUrl(await bytesOf(file));
  if (size > MAX_FILE_BYTES) throw new UserError(GIF_TOO_HEAVY);
  const bytes = await bytesOf(file);
  const gif = scanGif(bytes);
  const count = Math.min(gif.frames.length, MAX_FRAMES);
  let budget = MAX_DECODED_PIXELS;
  let kept = null;
  for (const step of STEPS) {
    await breath();
    const { w, h } = stepSize(width, height, step);
    const stride = Math.max(1, Math.ceil(count / step.frames));
    if (!kept || kept.w !== w || kept.h !== h || kept.stride !== stride) {
      kept = null;
      const cost = decodeCost(gif, stride);
      if (cost > budget) throw new UserError(GIF_TOO_HEAVY);
      budget -= cost;
      kept = { w, h, stride, frames: keptFrames(bytes, gif, w, h, stride) };
    }
    const out = encodeFrames(kept.frames, w, h, step.colours);
    if (out.length <= maxBytes) return dataUrl(out);
  }
  return null;
}
