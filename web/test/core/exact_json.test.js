import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseExactJson, RawNumber, unwrapNumbers, writeJson } from '../../src/core/exact_json.js';

test('syntax errors name their reason and position', () => {
  const cases = [
    ['[1,]', 'неожиданный символ', 3],
    ['{"a" 1}', 'ожидалось :', 6],
    ['{"a"', 'ожидалось :', 5],
    ['{} x', 'лишние символы', 3],
    ['"abc', 'незакрытая строка', 4],
    ['truex', 'лишние символы', 4],
    ['{"a":1,}', 'ожидался ключ', 7],
    ['{1:2}', 'ожидался ключ', 1],
    ['{', 'ожидался ключ', 1],
    ['{"a":1 "b":2}', 'ожидалось , или }', 7],
    ['{"a":1', 'ожидалось , или }', 6],
    ['[1 2]', 'ожидалось , или ]', 3],
    ['[1', 'ожидалось , или ]', 2],
    ['', 'неожиданный символ', 0],
    ['  ', 'неожиданный символ', 2],
    ['-', 'неожиданный символ', 0],
    ['[01]', 'ожидалось , или ]', 2],
    ['1.', 'лишние символы', 1],
    ['nul', 'неожиданный символ', 0],
  ];
  for (const [text, reason, pos] of cases) {
    assert.throws(
      () => parseExactJson(text),
      (e) => e instanceof SyntaxError && e.message === `JSON: ${reason} в позиции ${pos}`,
      text,
    );
  }
});

test('numbers keep their source text, integers of any length included', () => {
  const v = parseExactJson('{"a":1.50,"b":[1e2,-0],"c":123456789012345678901234567890,"d":2E-3}');
  assert.ok(v.a instanceof RawNumber);
  assert.equal(v.a.raw, '1.50');
  assert.deepEqual(v.b.map((n) => n.raw), ['1e2', '-0']);
  assert.equal(v.c.raw, '123456789012345678901234567890');
  assert.equal(v.d.raw, '2E-3');
  assert.equal(parseExactJson('1e400').raw, '1e400');
});

test('values of every kind, white space and escapes', () => {
  const v = parseExactJson(' \t\r\n{ "s" : "a\\"b\\\\\\u00e9\\n" , "t":true,"f":false,"n":null,"e":{},"l":[ ] }\n');
  assert.deepEqual(v, { s: 'a"b\\é\n', t: true, f: false, n: null, e: {}, l: [] });
});

test('a repeated key keeps the last value; __proto__ stays an ordinary member', () => {
  assert.deepEqual(unwrapNumbers(parseExactJson('{"a":1,"b":2,"a":3}')), { a: 3, b: 2 });
  const v = parseExactJson('{"__proto__":{"x":1}}');
  assert.equal(Object.getPrototypeOf(v), Object.prototype);
  assert.deepEqual(Object.keys(v), ['__proto__']);
  assert.equal(v.x, undefined);
});

test('malformed string literals fail with the standard string decoder', () => {
  for (const text of ['"a\u0001b"', '"\\x"', '"\\u12"']) {
    assert.throws(() => parseExactJson(text), SyntaxError, JSON.stringify(text));
  }
});

test('lone surrogates written as escapes are kept as they are', () => {
  assert.equal(parseExactJson('"\\ud800x"'), '\ud800x');
  assert.equal(parseExactJson('"\\udc00"'), '\udc00');
});

test('unwrapNumbers turns each number into its nearest double', () => {
  const v = unwrapNumbers(parseExactJson('{"a":[1.50,-0,1e400,{"b":12345678901234567890}],"s":"1"}'));
  assert.equal(v.a[0], 1.5);
  assert.ok(Object.is(v.a[1], -0));
  assert.equal(v.a[2], Infinity);
  assert.equal(v.a[3].b, 12345678901234567000);
  assert.equal(v.s, '1');
});

test('the plain writer keeps member order and leaves absent members out', () => {
  const cases = [
    [{ t: 'send', to: 'bob', x: undefined, n: null, a: [1, undefined, 0.1] }, '{"t":"send","to":"bob","n":null,"a":[1,null,0.1]}'],
    [{ big: new RawNumber('123456789012345678901234567890'), f: new RawNumber('1.50') }, '{"big":123456789012345678901234567890,"f":1.50}'],
    ['é\u0001\ud800', '"é\\u0001\\ud800"'],
    [[NaN, Infinity], '[null,null]'],
  ];
  for (const [value, want] of cases) assert.equal(writeJson(value), want);
  const plain = { b: 1, a: 'x', c: [true, false, { d: -2.5e-8 }] };
  assert.equal(writeJson(plain), JSON.stringify(plain));
});

test('nesting deeper than 512 fails as a syntax error at the bracket that goes too deep', () => {
  const nested = (open, close, n) => `${open.repeat(n)}${close.repeat(n)}`;
  assert.equal(unwrapNumbers(parseExactJson(nested('[', ']', 512))).flat(Infinity).length, 0);
  assert.doesNotThrow(() => parseExactJson(`${'{"a":'.repeat(512)}1${'}'.repeat(512)}`));
  const cases = [
    [nested('[', ']', 513), 512],
    [nested('[', ']', 200_000), 512],
    [`${'{"a":'.repeat(513)}1${'}'.repeat(513)}`, 512 * 5],
    [`[${nested('[', ']', 512)},[]]`, 512],
  ];
  for (const [text, pos] of cases) {
    assert.throws(
      () => parseExactJson(text),
      (e) => e instanceof SyntaxError && e.message === `JSON: вложенность глубже 512 в позиции ${pos}`,
      text.slice(0, 12),
    );
  }
  assert.doesNotThrow(() => parseExactJson(`[${nested('[', ']', 511)},${nested('[', ']', 511)}]`), 'siblings do not add up');
});
