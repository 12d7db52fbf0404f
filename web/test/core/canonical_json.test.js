import { test } from 'node:test';
import assert from 'node:assert/strict';
import { canonicalJson, canonicalString, canonicalFloat, compareCodePoints } from '../../src/core/canonical_json.js';
import { parseExactJson, RawNumber } from '../../src/core/exact_json.js';

test('float form of numbers', () => {
  const cases = [
    [0.5, '0.5'],
    [100.25, '100.25'],
    [0.0001, '0.0001'],
    [0.00001, '1e-05'],
    [1.25e-7, '1.25e-07'],
    [2 ** 53, '9007199254740992.0'],
    [1e16, '1e+16'],
    [1e21, '1e+21'],
    [Number.MAX_VALUE, '1.7976931348623157e+308'],
    [-1.5, '-1.5'],
    [0, '0.0'],
    [-0, '-0.0'],
    [3, '3.0'],
    [123e-300, '1.23e-298'],
    [1234.5e10, '12345000000000.0'],
    [5e-324, '5e-324'],
  ];
  for (const [x, want] of cases) assert.equal(canonicalFloat(x), want, String(x));
  for (const x of [NaN, Infinity, -Infinity]) {
    assert.throws(() => canonicalFloat(x), { message: 'NaN/Infinity не поддерживаются' });
  }
});

test('numbers: integers exact, everything else in float form', () => {
  const cases = [
    [3, '3'],
    [-0, '0'],
    [-(2 ** 53 - 1), '-9007199254740991'],
    [2 ** 53, '9007199254740992.0'],
    [0.5, '0.5'],
    [new RawNumber('3.0'), '3.0'],
    [new RawNumber('3e0'), '3.0'],
    [new RawNumber('30e-1'), '3.0'],
    [new RawNumber('-0'), '0'],
    [new RawNumber('-0.0'), '-0.0'],
    [new RawNumber('-12'), '-12'],
    [new RawNumber('123456789012345678901234567890'), '123456789012345678901234567890'],
    // eslint-disable-next-line no-loss-of-precision -- a number past 2^53 is the case under test
    [123456789012345678901234567890, '1.2345678901234568e+29'],
  ];
  for (const [v, want] of cases) assert.equal(canonicalJson(v), want, String(v?.raw ?? v));
  assert.throws(() => canonicalJson(parseExactJson('1e400')), { message: 'NaN/Infinity не поддерживаются' });
  assert.throws(() => canonicalJson(NaN), { message: 'NaN/Infinity не поддерживаются' });
});

test('an exactly parsed payload is written back canonically', () => {
  assert.equal(canonicalJson(parseExactJson('{ "b" : [1e2, -0], "a": 1.50 }')), '{"a":1.5,"b":[100.0,0]}');
  assert.equal(canonicalJson({ b: 1, a: null, c: undefined }), '{"a":null,"b":1}');
  assert.equal(canonicalJson([undefined, null, true, false, 'x', {}]), '[null,null,true,false,"x",{}]');
  assert.equal(canonicalJson(undefined), 'null');
});

test('keys sort by code point', () => {
  assert.equal(canonicalJson({ b: 1, a: 2, ä: 3, Z: 4 }), '{"Z":4,"a":2,"b":1,"ä":3}');
  const keys = ['\u{1F600}', '\uFFFF', 'ab', 'a', ''].sort(compareCodePoints);
  assert.deepEqual(keys, ['', 'a', 'ab', '\uFFFF', '\u{1F600}']);
  assert.ok(compareCodePoints('\u{10000}', '\uFFFF') > 0);
  assert.equal(compareCodePoints('x\u{1F600}', 'x\u{1F600}'), 0);
});

test('strings escape only quote, backslash and control characters', () => {
  const cases = [
    ['\t\u0001', '"\\t\\u0001"'],
    ['é€', '"é€"'],
    ['"\\/\u007f', '"\\"\\\\/\u007f"'],
    ['\n\r\b\f\u001f', '"\\n\\r\\b\\f\\u001f"'],
    ['\u{1F600}', '"\u{1F600}"'],
  ];
  for (const [s, want] of cases) assert.equal(canonicalString(s), want);
});

test('values outside JSON are refused with their kind', () => {
  for (const [v, kind] of [[10n, 'bigint'], [() => 1, 'function'], [Symbol('s'), 'symbol']]) {
    assert.throws(() => canonicalJson({ v }), { message: `неподдерживаемое значение в JSON: ${kind}` });
  }
});

test('holes in a sparse array are written as null', () => {
  // eslint-disable-next-line no-sparse-arrays -- the hole is the case under test
  assert.equal(canonicalJson([1, , 3]), '[1,null,3]');
  assert.equal(canonicalJson({ l: new Array(2) }), '{"l":[null,null]}');
});

test('objects that are not plain records are refused with their kind, not written as objects', () => {
  class Card {
    constructor() {
      this.a = 1;
    }
  }
  const cases = [
    [new Uint8Array([1, 2]), 'Uint8Array'],
    [new Date(0), 'Date'],
    [new Map([['a', 1]]), 'Map'],
    [new Set([1]), 'Set'],
    [new Card(), 'Card'],
  ];
  for (const [v, kind] of cases) {
    assert.throws(() => canonicalJson({ v }), { name: 'TypeError', message: `неподдерживаемое значение в JSON: ${kind}` }, kind);
  }
  const bare = Object.create(null);
  bare.b = 2;
  bare.a = 1;
  assert.equal(canonicalJson(bare), '{"a":1,"b":2}', 'a record without a prototype is still a record');
});

test('nesting up to the parser bound is written; deeper nesting and cycles fail without overflowing', () => {
  const nest = (n) => {
    let v = [];
    for (let i = 1; i < n; i++) v = i % 2 ? { k: v } : [v];
    return v;
  };
  assert.equal(canonicalJson(parseExactJson(`${'['.repeat(512)}${']'.repeat(512)}`)).length, 1024);
  assert.doesNotThrow(() => canonicalJson(nest(512)));
  const cyclic = { a: [] };
  cyclic.a.push(cyclic);
  for (const v of [nest(513), nest(100_000), cyclic]) {
    assert.throws(() => canonicalJson(v), { name: 'RangeError', message: 'JSON: вложенность глубже 512' });
  }
});
