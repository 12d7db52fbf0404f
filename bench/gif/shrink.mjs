// gifShrink on a 6 MiB animated GIF made here: time and peak resident memory for the photo
// (320×320, 4 MiB) and avatar (160×160, 43000 bytes) boxes, median of RUNS runs.
// Run: node bench/gif/shrink.mjs   (after `cd web && npm ci`)
import '../../web/test/support/build_defines.js';
import { readFileSync, writeFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { gifShrink } from '../../web/src/app/gif_shrink.js';
import { scanGif } from '../../web/src/app/gif_frames.js';
import { makeGif } from '../../web/test/support/gif_fixtures.js';

const RUNS = Number(process.env.RUNS ?? 3);
const TARGET = 6 * 1024 * 1024;
const W = 480;
const H = 360;
const CASES = [
  ['photo 320×320, 4 MiB', 320, 320, 4 * 1024 * 1024],
  ['avatar 160×160, 43000 B', 160, 160, 43000],
];

// A moving colour field with grain: the grain keeps LZW from packing it small, as in real footage.
function source() {
  const palette = Array.from({ length: 256 }, (_, i) => [i, (i * 7) & 255, 255 - i]);
  const frames = [];
  let seed = 1;
  let size = 0;
  for (let f = 0; size < TARGET; f++) {
    const index = new Uint8Array(W * H);
    for (let y = 0; y < H; y++) {
      for (let x = 0; x < W; x++) {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        index[y * W + x] = (((x + f * 6) >> 2) + (y >> 3) + ((seed >> 16) & 15)) & 255;
      }
    }
    frames.push({ w: W, h: H, index, palette: f === 0 ? palette : undefined, delay: 40 });
    size += W * H * 0.9;
  }
  return makeGif(frames);
}

// Resident memory now and its peak since the last reset, in MiB.
const status = (field) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(readFileSync('/proc/self/status', 'utf8'))[1]) / 1024;
const resetPeak = () => writeFileSync('/proc/self/clear_refs', '5');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const bytes = source();
const info = scanGif(bytes);
console.log(`source: ${(bytes.length / 1048576).toFixed(2)} MiB, ${info.frames.length} frames of ${info.width}×${info.height}`);
const file = new Blob([bytes]);
for (const [name, w, h, limit] of CASES) {
  const times = [];
  const peaks = [];
  let result = null;
  for (let r = 0; r < RUNS; r++) {
    globalThis.gc?.();
    resetPeak();
    const base = status('VmRSS');
    const started = performance.now();
    result = await gifShrink(file, w, h, limit);
    times.push(performance.now() - started);
    peaks.push([status('VmHWM') - base, status('VmHWM')]);
  }
  const [rise, top] = peaks.sort((a, b) => a[0] - b[0])[Math.floor(peaks.length / 2)];
  const out = result ? Math.round((result.length * 3) / 4 / 1024) : 0;
  console.log(`${name}: ${median(times).toFixed(0)} ms, peak RSS ${top.toFixed(0)} MiB (+${rise.toFixed(0)} MiB during the call), result ${result ? `${out} KiB` : 'null'}`);
}
