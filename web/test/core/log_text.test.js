import { test } from 'node:test';
import assert from 'node:assert/strict';
import { oneLine } from '../../src/core/log_text.js';

test('outside text is kept on one log line', () => {
  const cases = [
    ['plain', 'plain'],
    ['a\nb', 'a b'],
    ['a\r\nb\rc', 'a  b c'],
    [undefined, ''],
    [null, ''],
    [42, '42'],
  ];
  for (const [input, expected] of cases) assert.equal(oneLine(input), expected, JSON.stringify(input));
});
