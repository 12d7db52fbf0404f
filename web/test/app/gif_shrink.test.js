import '../support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CANNOT_OPEN, GIF_TOO_HEAVY, STEPS, gifShrink, stepSize } from '../../src/app/gif_shrink.js';
import { GifScreen, scanGif } from '../../src/app/gif_frames.js';
import { publishPageApi } from '../../src/app/controller.js';
import { ONE_PIXEL, imageBlock, makeGif, packCodes, rawGif, solid } from '../support/gif_fixtures.js';

const RED = [255, 0, 0];
const GREEN = [0, 255, 0];
const BLUE = [0, 0, 255];
const BLACK = [0, 0, 0];
const WHITE = [255, 255, 255];
const PALETTE = [BLACK, WHITE, RED, GREEN, BLUE, [255, 255, 0], [0, 255, 255], [255, 0, 255]];
const CLEAR = [0, 0, 0, 0];

const blob = (bytes) => new Blob([bytes]);
// Bytes after the trailer are never read: they make a source larger than any result.
const padded = (bytes) => new Uint8Array([...bytes, ...new Uint8Array(1 << 16)]);
const bytesOf = (url) => new Uint8Array(Buffer.from(url.slice('data:image/gif;base64,'.length), 'base64'));

// Every frame of a GIF as the screen shows it, read back with the shrinker's own reader.
function screens(bytes) {
  const gif = scanGif(bytes);
  const screen = new GifScreen(bytes, gif);
  return { gif, frames: gif.frames.map((_, i) => Uint8Array.from(screen.drawTo(i))) };
}
const pixel = (rgba, width, x, y) => [...rgba.subarray((y * width + x) * 4, (y * width + x) * 4 + 4)];

async function refusal(bytes, text, box = [64, 64], limit = 10) {
  const started = Date.now();
  await assert.rejects(gifShrink(blob(bytes), ...box, limit), (e) => e.message === text);
  // A guard against hanging, not a speed goal.
  assert.ok(Date.now() - started < 1000, `answered after ${Date.now() - started} ms`);
}

test('frames are composited in order with each disposal, transparency and clipping', () => {
  const base = solid(4, 4, 2, { palette: PALETTE }); // red screen
  const cases = [
    // [name, later frames, expected pixels of the last frame at (x, y)]
    ['kept (no disposal)', [solid(2, 2, 4, { x: 1, y: 1, dispose: 1 }), solid(1, 1, 3)], [[1, 1, BLUE], [0, 0, GREEN], [3, 3, RED]]],
    ['cleared to transparent', [solid(2, 2, 4, { x: 1, y: 1, dispose: 2 }), solid(1, 1, 3)], [[1, 1, null], [2, 2, null], [0, 0, GREEN], [3, 3, RED]]],
    ['restored to what was under it', [solid(2, 2, 4, { x: 1, y: 1, dispose: 3 }), solid(1, 1, 3)], [[1, 1, RED], [2, 2, RED], [0, 0, GREEN]]],
    ['transparent index keeps what is under it', [{ w: 2, h: 1, index: Uint8Array.of(1, 4), transparentIndex: 1 }], [[0, 0, RED], [1, 0, BLUE]]],
    ['clipped at the right edge, not wrapped', [solid(4, 2, 4, { x: 3, y: 0 })], [[3, 0, BLUE], [3, 1, BLUE], [0, 1, RED], [2, 1, RED], [0, 2, RED]]],
    ['clipped at the bottom corner', [solid(4, 4, 4, { x: 3, y: 3 })], [[3, 3, BLUE], [0, 3, RED], [3, 0, RED], [2, 2, RED]]],
    ['a local palette', [solid(2, 2, 0, { palette: [GREEN, BLUE], x: 2, y: 2 })], [[2, 2, GREEN], [3, 3, GREEN], [1, 1, RED]]],
  ];
  for (const [name, later, expected] of cases) {
    const { frames } = screens(makeGif([base, ...later]));
    const last = frames.at(-1);
    for (const [x, y, colour] of expected) {
      assert.deepEqual(pixel(last, 4, x, y), colour ? [...colour, 255] : CLEAR, `${name} at ${x},${y}`);
    }
  }
});

test('interlaced rows land where they belong', () => {
  for (const h of [1, 3, 10, 17]) {
    const index = new Uint8Array(3 * h);
    for (let y = 0; y < h; y++) index.fill(y % 8, y * 3, y * 3 + 3);
    const { frames } = screens(makeGif([{ w: 3, h, index, palette: PALETTE, interlaced: true }]));
    for (let y = 0; y < h; y++) assert.deepEqual(pixel(frames[0], 3, 2, y), [...PALETTE[y % 8], 255], `row ${y} of ${h}`);
  }
});

test('a file within the limit comes back byte for byte, whatever it holds', async () => {
  const bytes = new Uint8Array(100_000);
  bytes.set(rawGif({ width: 65535, height: 65535 }));
  const url = await gifShrink(blob(bytes), 320, 320, 105_000);
  assert.deepEqual(bytesOf(url), bytes);
});

test('each step sizes the box by its scale, never below 32 × 24', () => {
  const cases = [
    [40, 20, 9, { w: 32, h: 24 }],
    [320, 320, 0, { w: 320, h: 320 }],
    [320, 320, 1, { w: 256, h: 256 }],
    [1200, 420, 9, { w: 408, h: 143 }],
    [100, 100, 9, { w: 34, h: 34 }],
  ];
  for (const [w, h, step, size] of cases) assert.deepEqual(stepSize(w, h, STEPS[step]), size, `${w}×${h} step ${step + 1}`);
});

test('a 1000-frame GIF keeps every 5th of its first 400 frames, each five times as long', async () => {
  const frames = Array.from({ length: 1000 }, (_, i) => solid(8, 8, i % 8, { palette: i === 0 ? PALETTE : undefined, delay: 30 }));
  const source = padded(makeGif(frames));
  const out = bytesOf(await gifShrink(blob(source), 40, 20, source.length - 1));
  const { gif, frames: shown } = screens(out);
  assert.equal(gif.frames.length, 80);
  assert.deepEqual([...new Set(gif.frames.map((f) => f.delay))], [150]);
  assert.deepEqual([gif.width, gif.height], [40, 24]);
  // frame k of the output is source frame 5k, whose colour is 5k mod 8; the palette is learnt
  // from output frames 0, 13, 26, 40, 53 and 66, so those show their own colour
  for (const k of [0, 13, 26, 40]) assert.deepEqual(pixel(shown[k], 40, 20, 12), [...PALETTE[(5 * k) % 8], 255], `frame ${k}`);
});

test('the palette is learnt from all of five frames, and from every other of twelve', async () => {
  const colours = [RED, GREEN, BLUE, [255, 255, 0], [0, 255, 255], [255, 0, 255], [128, 64, 0], [0, 128, 64], [64, 0, 128], [200, 200, 200], [40, 40, 40], [255, 128, 128]];
  const cases = [
    [5, [0, 1, 2, 3, 4]],
    [12, [0, 2, 4, 6, 8, 10]],
  ];
  for (const [count, sampled] of cases) {
    const palette = [...colours.slice(0, count), ...Array(16 - count).fill(BLACK)];
    const source = padded(makeGif(Array.from({ length: count }, (_, i) => solid(64, 64, i, { palette: i === 0 ? palette : undefined, delay: 100 }))));
    const { frames } = screens(bytesOf(await gifShrink(blob(source), 32, 24, source.length - 1)));
    const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 8);
    frames.forEach((rgba, i) => {
      const seen = pixel(rgba, 32, 10, 10).slice(0, 3);
      assert.equal(near(seen, colours[i]), sampled.includes(i), `frame ${i} of ${count}: ${seen} against ${colours[i]}`);
    });
  }
});

test('a wide source in a square box is cropped at both sides, not letterboxed', async () => {
  // red | green | blue thirds; the middle third alone covers a square box
  const index = new Uint8Array(30 * 10);
  for (let y = 0; y < 10; y++) for (let x = 0; x < 30; x++) index[y * 30 + x] = 2 + Math.floor(x / 10);
  const source = padded(makeGif([{ w: 30, h: 10, index, palette: PALETTE }, { w: 30, h: 10, index, delay: 100 }]));
  const { frames } = screens(bytesOf(await gifShrink(blob(source), 40, 40, source.length - 1)));
  for (const [x, y] of [[0, 0], [39, 0], [0, 39], [39, 39], [20, 20]]) assert.deepEqual(pixel(frames[0], 40, x, y), [...GREEN, 255]);
});

test('area averaging blends what an output pixel covers, and keeps transparency apart', async () => {
  // a 2×2 checker of white and black shrunk 2:1 is grey; a transparent half stays transparent
  const checker = new Uint8Array(64 * 64);
  for (let y = 0; y < 64; y++) for (let x = 0; x < 64; x++) checker[y * 64 + x] = (x + y) % 2;
  const halves = new Uint8Array(64 * 64);
  for (let i = 0; i < halves.length; i++) halves[i] = i % 64 < 32 ? 2 : 7;
  const source = padded(makeGif([
    { w: 64, h: 64, index: checker, palette: PALETTE, dispose: 2 },
    { w: 64, h: 64, index: halves, delay: 100, transparentIndex: 7, dispose: 2 },
  ]));
  const { gif, frames } = screens(bytesOf(await gifShrink(blob(source), 32, 32, source.length - 1)));
  const [r, g, b, a] = pixel(frames[0], 32, 5, 5);
  assert.ok(Math.abs(r - 128) <= 17 && r === g && g === b && a === 255, `grey, got ${[r, g, b, a]}`);
  assert.deepEqual(pixel(frames[1], 32, 3, 3), [...RED, 255]);
  assert.deepEqual(pixel(frames[1], 32, 28, 3), CLEAR);
  assert.ok(gif.frames[1].transparent >= 0);
});

test('an opaque source gives no transparent pixel, black included', async () => {
  const index = new Uint8Array(64 * 48);
  for (let i = 0; i < index.length; i++) index[i] = (i >> 3) % 3; // black, white, red stripes
  const source = padded(makeGif([{ w: 64, h: 48, index, palette: PALETTE }, { w: 64, h: 48, index: index.map((v) => 2 - v), delay: 100 }]));
  const { gif, frames } = screens(bytesOf(await gifShrink(blob(source), 64, 48, source.length - 1)));
  assert.ok(gif.frames.every((f) => f.transparent === -1), 'no frame declares a transparent index');
  for (const rgba of frames) for (let i = 3; i < rgba.length; i += 4) assert.equal(rgba[i], 255, `pixel ${(i - 3) / 4}`);
  assert.deepEqual(pixel(frames[0], 64, 0, 0), [...BLACK, 255]);
});

test('a step with the size and stride of the one before reuses its frames', async () => {
  // Twelve 4096×4096 frames (declared; their data is one pixel) cost 12 × 2^24 pixels a pass:
  // five passes fit in 2^30, ten do not. A small box gives every step 32 × 24 and stride 1.
  const frame = imageBlock({ w: 4096, h: 4096, data: ONE_PIXEL });
  const source = rawGif({ width: 8, height: 8, blocks: Array(12).fill(frame) });
  assert.equal(await gifShrink(blob(source), 10, 10, 10), null);
  await refusal(source, GIF_TOO_HEAVY, [200, 200]);
});

test('when even the last step exceeds the limit the result is null', async () => {
  const index = new Uint8Array(64 * 64).map((_, i) => (i * 7919) % 8);
  const source = makeGif([{ w: 64, h: 64, index, palette: PALETTE }, { w: 64, h: 64, index: index.reverse(), delay: 100 }]);
  assert.equal(await gifShrink(blob(source), 64, 64, 100), null);
});

test('hostile input is refused with its text', async (t) => {
  const frame = (w, h, data = ONE_PIXEL) => imageBlock({ w, h, data });
  const valid = makeGif([solid(16, 16, 2, { palette: PALETTE }), solid(16, 16, 3, { delay: 100 })]);
  const cases = [
    ['65535 × 65535 screen', rawGif({ width: 65535, height: 65535, blocks: [frame(1, 1)] }), GIF_TOO_HEAVY],
    ['5000 × 5000 frame', rawGif({ width: 16, height: 16, blocks: [frame(5000, 5000)] }), GIF_TOO_HEAVY],
    ['100,000 frames of 4096 × 4096', rawGif({ width: 16, height: 16, blocks: Array(100_000).fill(frame(4096, 4096)) }), GIF_TOO_HEAVY],
    ['code past the table', rawGif({ width: 4, height: 4, blocks: [frame(4, 4, packCodes([4, 0, 7, 5], 3))] }), CANNOT_OPEN],
    ['table code first', rawGif({ width: 4, height: 4, blocks: [frame(4, 4, packCodes([4, 6, 5], 3))] }), CANNOT_OPEN],
    ['code size 12', rawGif({ width: 4, height: 4, blocks: [imageBlock({ w: 4, h: 4, codeSize: 12, data: ONE_PIXEL })] }), CANNOT_OPEN],
    ['truncated in a frame', valid.subarray(0, scanGif(valid).frames[1].data + 2), CANNOT_OPEN],
    ['truncated in the palette', valid.subarray(0, 20), CANNOT_OPEN],
    ['no frame at all', rawGif({ width: 4, height: 4 }), CANNOT_OPEN],
    ['a frame without a palette', rawGif({ width: 4, height: 4, palette: null, blocks: [frame(1, 1)] }), CANNOT_OPEN],
    ['an unknown block', rawGif({ width: 4, height: 4, blocks: [[0x99, 0, 0]] }), CANNOT_OPEN],
    ['a PNG', Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...new Uint8Array(64)), CANNOT_OPEN],
    ['text', new TextEncoder().encode('GIF? no, just words that happen to be long enough'), CANNOT_OPEN],
  ];
  for (const [name, bytes, text] of cases) {
    await t.test(name, () => refusal(bytes, text));
  }
});

test('a file over 64 MiB is refused before it is read', async () => {
  const huge = { size: 64 * 1024 * 1024 + 1, arrayBuffer: () => assert.fail('read') };
  await assert.rejects(gifShrink(huge, 320, 320, 4 << 20), (e) => e.message === GIF_TOO_HEAVY);
});

test('100,000 small frames: only the first 400 are read', async () => {
  const started = Date.now();
  const blocks = Array(100_000).fill(imageBlock({ w: 1, h: 1, data: ONE_PIXEL }));
  // what follows frame 400 is never parsed, so garbage there changes nothing
  blocks.splice(400, 0, Uint8Array.of(0x99));
  const source = rawGif({ width: 1, height: 1, blocks });
  const { gif } = screens(bytesOf(await gifShrink(blob(source), 32, 24, 1 << 20)));
  assert.equal(gif.frames.length, 80);
  assert.ok(Date.now() - started < 1000, 'a guard against hanging');
});

test('an LZW stream longer than its frame is cut at the frame pixel count', async () => {
  // gifenc's stream for a 64 × 64 frame of colour stripes, declared as a 2 × 2 frame
  const index = new Uint8Array(64 * 64).map((_, i) => (i % 4) + 1);
  const big = makeGif([{ w: 64, h: 64, index, palette: PALETTE.slice(0, 8) }]);
  const data = big.subarray(big.indexOf(0x2c, 13 + 24) + 10, big.length - 1);
  const source = padded(rawGif({ width: 2, height: 2, palette: PALETTE, blocks: [imageBlock({ w: 2, h: 2, codeSize: data[0], data: data.subarray(1) })] }));
  const { frames } = screens(source);
  assert.deepEqual([0, 1, 2, 3].map((i) => pixel(frames[0], 2, i % 2, i >> 1)), [WHITE, RED, GREEN, BLUE].map((c) => [...c, 255]));
  const started = Date.now();
  assert.match(await gifShrink(blob(source), 32, 24, source.length - 1), /^data:image\/gif;base64,/);
  assert.ok(Date.now() - started < 1000, 'a guard against hanging');
});

test('the page API offers the shrinker', async () => {
  const api = {};
  publishPageApi(api, { onLoginEnd() {} }, {});
  const source = padded(makeGif([solid(64, 64, 2, { palette: PALETTE }), solid(64, 64, 3, { delay: 100 })]));
  const { gif } = screens(bytesOf(await api.gifShrink(blob(source), 32, 32, 1000)));
  assert.deepEqual([gif.width, gif.height, gif.frames.length], [32, 32, 2]);
  await assert.rejects(api.gifShrink(blob(source.subarray(0, 40)), 32, 32, 10), { message: CANNOT_OPEN });
});

const identify = spawnSync('identify', ['-version']).status === 0;

test('ImageMagick reads the same frames, size and delays', { skip: identify ? false : 'ImageMagick identify is not installed' }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'gif-shrink-'));
  try {
    const cases = [
      // [source frames, delay of each in ms, box, expected frames, size, delay in centiseconds]
      [30, 40, [320, 320], 30, '320x320', 4],
      [200, 20, [160, 160], 67, '160x160', 6],
      [12, 0, [40, 20], 12, '40x24', 10],
    ];
    for (const [count, delay, box, frames, size, centis] of cases) {
      const source = padded(makeGif(Array.from({ length: count }, (_, i) => solid(48, 48, i % 8, { palette: i === 0 ? PALETTE : undefined, delay }))));
      const path = join(dir, `${count}.gif`);
      writeFileSync(path, bytesOf(await gifShrink(blob(source), ...box, source.length - 1)));
      const out = spawnSync('identify', ['-format', '%wx%h %T\n', path], { encoding: 'utf8' });
      assert.equal(out.status, 0, out.stderr);
      const lines = out.stdout.trim().split('\n');
      assert.equal(lines.length, frames, `${count} frames`);
      assert.deepEqual(new Set(lines), new Set([`${size} ${centis}`]), `${count} frames`);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
