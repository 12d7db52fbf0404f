import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  b64encode, b64decode, utf8Encode, utf8Decode, randomBytes, concatBytes, toHex, unixNow,
} from '../../src/core/bytes.js';

test('base64 decodes the forgiving way and refuses what is not base64', () => {
  for (const text of ['YQ', 'YQ==', 'Y Q = =', ' Y\tQ\n=\r=\f']) {
    assert.deepEqual(b64decode(text), new Uint8Array([0x61]), JSON.stringify(text));
  }
  assert.deepEqual(b64decode('YR'), new Uint8Array([0x61]), 'leftover bits are ignored');
  assert.deepEqual(b64decode(''), new Uint8Array(0));
  for (const text of ['Y', 'YQ=', 'YQ===', 'YQ-_', 'Y*Q=', 'YWJj\u00e9']) {
    assert.throws(() => b64decode(text), Error, JSON.stringify(text));
  }
  assert.throws(() => b64decode(null), Error);
});

test('base64 round-trips every byte value with padding', () => {
  const all = Uint8Array.from({ length: 256 }, (_, i) => i);
  assert.equal(b64encode(all.subarray(0, 1)), 'AA==');
  assert.equal(b64encode(all.subarray(0, 2)), 'AAE=');
  assert.equal(b64encode(new Uint8Array([0xfb, 0xff])), '+/8=');
  assert.deepEqual(b64decode(b64encode(all)), all);
  const big = randomBytes(65536);
  const joined = concatBytes(big, big, big);
  assert.deepEqual(b64decode(b64encode(joined)), joined);
});

test('UTF-8: lone surrogates encode as U+FFFD; decoding is strict and drops a BOM', () => {
  assert.deepEqual(utf8Encode('é\u{1F600}'), new Uint8Array([0xc3, 0xa9, 0xf0, 0x9f, 0x98, 0x80]));
  assert.deepEqual(utf8Encode('a\ud800'), new Uint8Array([0x61, 0xef, 0xbf, 0xbd]));
  assert.equal(utf8Decode(new Uint8Array([0xef, 0xbb, 0xbf, 0x68, 0x69])), 'hi');
  assert.equal(utf8Decode(utf8Encode('Привет, €\u{1F600}')), 'Привет, €\u{1F600}');
  const bad = [[0xc3, 0x28], [0xff], [0xe2, 0x82], [0xc0, 0xaf], [0xed, 0xa0, 0x80], [0xf4, 0x90, 0x80, 0x80]];
  for (const bytes of bad) assert.throws(() => utf8Decode(new Uint8Array(bytes)), TypeError, toHex(bytes));
});

test('hex, joining, clock and random bytes', () => {
  assert.equal(toHex(new Uint8Array([0, 15, 16, 255])), '000f10ff');
  assert.deepEqual(concatBytes(new Uint8Array([1]), new Uint8Array(0), new Uint8Array([2, 3])), new Uint8Array([1, 2, 3]));
  assert.deepEqual(concatBytes(), new Uint8Array(0));
  const now = unixNow();
  assert.ok(Number.isInteger(now) && Math.abs(now - Date.now() / 1000) < 2);
  const a = randomBytes(32);
  assert.equal(a.length, 32);
  assert.notDeepEqual(a, randomBytes(32));
});

test('b64encode without a built-in encoder gives standard padded base64 for every length', () => {
  for (let n = 0; n < 200; n++) {
    const bytes = randomBytes(n);
    assert.equal(b64encode(bytes), Buffer.from(bytes).toString('base64'), `length ${n}`);
  }
  const every = Uint8Array.from({ length: 256 * 3 }, (_, i) => (i * 7) & 0xff);
  assert.equal(b64encode(every), Buffer.from(every).toString('base64'));
});

test('base64 decoding gives what the forgiving decoder gives for every length and stray letter', () => {
  const forgiving = (text) => {
    try {
      return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    } catch {
      return 'refused';
    }
  };
  const ours = (text) => {
    try {
      return b64decode(text);
    } catch {
      return 'refused';
    }
  };
  const cases = [];
  for (let n = 0; n < 70; n++) {
    const text = Buffer.from(randomBytes(n)).toString('base64');
    cases.push(text, text.replace(/=+$/, ''), `${text}=`, text.slice(0, -1));
    for (const stray of [' ', '=', '-', '\u00e9', '\ud800', '\n', '*']) {
      const at = Math.floor(text.length / 2);
      cases.push(text.slice(0, at) + stray + text.slice(at));
    }
  }
  cases.push('====', '=', 'QQ=', 'QR==', 'QUI=', 'QUJ=');
  for (const text of cases) assert.deepEqual(ours(text), forgiving(text), JSON.stringify(text));
});

test('a built-in base64 decoder is used when the engine has one, with the same refusal', () => {
  const saved = Uint8Array.fromBase64;
  const seen = [];
  Uint8Array.fromBase64 = (text) => {
    seen.push(text);
    if (text === '*') throw new SyntaxError('bad');
    return new Uint8Array([1]);
  };
  try {
    assert.deepEqual(b64decode('AQ=='), new Uint8Array([1]));
    assert.throws(() => b64decode('*'), (e) => e.message === 'неверный base64');
    assert.deepEqual(seen, ['AQ==', '*']);
  } finally {
    if (saved === undefined) delete Uint8Array.fromBase64;
    else Uint8Array.fromBase64 = saved;
  }
});
