import assert from 'node:assert/strict';
import { test } from 'node:test';

import { parseBuiltInServer } from '../../src/app/builtin_server.js';

const fp = 'ab'.repeat(32);

test('the built-in server setting is read whole or not at all', () => {
  const cases = [
    [JSON.stringify({ host: '127.0.0.1', port: 7777, fp }), { host: '127.0.0.1', port: 7777, fp }],
    [JSON.stringify({ host: ' chat.example ', fp }), { host: 'chat.example', port: 7777, fp }],
    [JSON.stringify({ host: 'h', port: 9000, fp }), { host: 'h', port: 9000, fp }],
    ['', null],
    ['{', null],
    ['null', null],
    [JSON.stringify({ host: '', port: 7777, fp }), null],
    [JSON.stringify({ host: 'h', port: 0, fp }), null],
    [JSON.stringify({ host: 'h', port: 70000, fp }), null],
    [JSON.stringify({ host: 'h', port: '7777', fp }), null],
    [JSON.stringify({ host: 'h', fp: fp.toUpperCase() }), null],
    [JSON.stringify({ host: 'h', fp: fp.slice(2) }), null],
  ];
  for (const [text, want] of cases) assert.deepEqual(parseBuiltInServer(text), want, text);
});
