// The QR encoder against two independent readers (jsQR in node, zbarimg when installed) and the
// sizes, versions and canvas edges the interface relies on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import jsQR from 'jsqr';
import { alignmentPositions, dataCodewords, draw, make, TOO_LONG } from '../../src/qr/encoder.js';

// The matrix as RGBA pixels with the quiet zone, `cell` pixels a module.
function pixels(matrix, cell = 3) {
  const n = matrix.length + 8;
  const w = n * cell;
  const data = new Uint8ClampedArray(w * w * 4).fill(255);
  matrix.forEach((row, y) =>
    row.forEach((dark, x) => {
      if (!dark) return;
      for (let a = 0; a < cell; a++) {
        for (let b = 0; b < cell; b++) {
          const i = (((y + 4) * cell + a) * w + (x + 4) * cell + b) * 4;
          data[i] = data[i + 1] = data[i + 2] = 0;
        }
      }
    }),
  );
  return { data, w };
}

const versionOf = (matrix) => (matrix.length - 17) / 4;
// The longest text of version v: its byte capacity less the mode and count fields.
const capacity = (v) => Math.floor((8 * dataCodewords(v) - 4 - (v <= 9 ? 8 : 16)) / 8);
// Mixed bytes, so the data are not one long run; the first byte varies with v.
const textFor = (v) => Array.from({ length: capacity(v) }, (_, i) => String.fromCharCode(33 + ((i * 7 + v) % 90))).join('');

test('every version from 1 to 40, filled to the last byte, reads back the same text with jsQR', () => {
  for (let v = 1; v <= 40; v++) {
    const text = textFor(v);
    const matrix = make(text);
    assert.equal(versionOf(matrix), v, `${text.length} bytes`);
    const { data, w } = pixels(matrix);
    const read = jsQR(data, w, w, { inversionAttempts: 'dontInvert' });
    assert.ok(read, `version ${v} is found`);
    assert.equal(read.version, v);
    assert.equal(read.data, text, `version ${v}`);
  }
});

test('the version follows the byte count', () => {
  const cases = [
    ['', 1],
    ['a'.repeat(14), 1],
    ['a'.repeat(15), 2],
    ['a'.repeat(180), 9],
    ['a'.repeat(181), 10],
    ['a'.repeat(213), 10],
    ['a'.repeat(2331), 40],
    ['привет!', 1], // 14 bytes of UTF-8
  ];
  for (const [text, v] of cases) {
    const matrix = make(text);
    assert.equal(matrix.length, 4 * v + 17, `${text.length} characters`);
    assert.ok(matrix.every((row) => row.length === matrix.length && row.every((m) => m === 0 || m === 1)));
  }
  assert.throws(() => make('a'.repeat(2332)), { message: TOO_LONG });
  assert.throws(() => make('я'.repeat(1166)), { message: TOO_LONG }, '2332 bytes of Cyrillic');
});

test('non-ASCII text and the empty text read back', () => {
  for (const text of ['привет!', '', 'ombrel://qr?s=abc#k=日本語🙂']) {
    const { data, w } = pixels(make(text));
    assert.equal(jsQR(data, w, w).data, text);
  }
});

test('version areas from version 7 and the alignment positions of version 32', () => {
  assert.deepEqual(alignmentPositions(32), [6, 34, 60, 86, 112, 138]);
  assert.deepEqual(alignmentPositions(1), []);
  assert.deepEqual(alignmentPositions(7), [6, 22, 38]);
  // The version 7 area holds 000111 110010 010100: bit 0 at (size − 11, 0).
  const m = make('a'.repeat(capacity(7)));
  const size = m.length;
  const bits = [];
  for (let i = 0; i < 18; i++) bits.push(m[Math.floor(i / 3)][size - 11 + (i % 3)]);
  assert.equal(bits.reverse().join(''), '000111110010010100');
  for (let i = 0; i < 18; i++) assert.equal(m[size - 11 + (i % 3)][Math.floor(i / 3)], m[Math.floor(i / 3)][size - 11 + (i % 3)]);
  // Below version 7 that place is data, not a fixed pattern.
  assert.equal(versionOf(make('a'.repeat(capacity(6)))), 6);
});

// A canvas that records what is painted.
function fakeCanvas() {
  const canvas = {
    width: 300,
    height: 150,
    rects: [],
    getContext: () => ({
      fillStyle: '',
      fillRect(x, y, w, h) {
        canvas.rects.push([this.fillStyle, x, y, w, h]);
      },
    }),
  };
  return canvas;
}

test('draw sizes the canvas to whole cells within px and paints white, then the dark modules', () => {
  const text = 'a'.repeat(40); // version 3: 29 modules, 37 with the quiet zone
  const canvas = fakeCanvas();
  draw(canvas, text, 260);
  assert.equal(canvas.width, 259);
  assert.equal(canvas.height, 259);
  assert.deepEqual(canvas.rects[0], ['#fff', 0, 0, 259, 259]);
  const dark = make(text).flat().filter(Boolean).length;
  assert.equal(canvas.rects.length, 1 + dark);
  assert.ok(canvas.rects.slice(1).every(([style, x, y, w, h]) => style === '#000' && w === 7 && h === 7 && x % 7 === 0 && y % 7 === 0));
  assert.deepEqual(canvas.rects[1].slice(1, 3), [28, 28], 'the finder corner sits inside the quiet zone');

  const absent = fakeCanvas();
  draw(absent, text);
  assert.equal(absent.width, 259, '260 pixels when px is absent');
  const small = fakeCanvas();
  draw(small, text, 30);
  assert.deepEqual([small.width, small.height], [0, 0], 'fewer pixels than modules');

  const untouched = fakeCanvas();
  assert.throws(() => draw(untouched, 'a'.repeat(2332), 260), { message: TOO_LONG });
  assert.deepEqual([untouched.width, untouched.height, untouched.rects.length], [300, 150, 0]);
});

const hasZbar = spawnSync('zbarimg', ['--version']).status === 0;

test('zbarimg reads a sample of symbols as PGM images', { skip: !hasZbar && process.env.CI !== 'true' && 'zbarimg is not installed' }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qr-zbar-'));
  try {
    for (const v of [1, 2, 7, 10, 25, 40]) {
      const text = textFor(v);
      const matrix = make(text);
      const cell = 4;
      const n = (matrix.length + 8) * cell;
      const body = Buffer.alloc(n * n, 255);
      matrix.forEach((row, y) =>
        row.forEach((dark, x) => {
          if (!dark) return;
          for (let a = 0; a < cell; a++) body.fill(0, ((y + 4) * cell + a) * n + (x + 4) * cell, ((y + 4) * cell + a) * n + (x + 5) * cell);
        }),
      );
      const file = path.join(dir, `v${v}.pgm`);
      fs.writeFileSync(file, Buffer.concat([Buffer.from(`P5\n${n} ${n}\n255\n`), body]));
      const out = execFileSync('zbarimg', ['--quiet', '--raw', '-Sdisable', '-Sqrcode.enable', file], { encoding: 'utf8' });
      assert.equal(out.replace(/\n$/, ''), text, `version ${v}`);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the script defines one frozen global QR', async () => {
  const before = globalThis.QR;
  try {
    await import('../../src/qr/main.js');
    assert.ok(Object.isFrozen(globalThis.QR));
    assert.equal(globalThis.QR.make, make);
    assert.equal(globalThis.QR.draw, draw);
  } finally {
    globalThis.QR = before;
  }
});
