// Join links and pasted server data.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseJoin } from '../../src/ui/screens/login/join.js';

const FP = 'AB:CD:'.repeat(10) + 'EF:01:23:45';

test('join links and pasted lines give join data; other texts give none', () => {
  const cases = [
    ['ombrel://join?h=chat.example&p=7777&c=INV1&f=abc', { host: 'chat.example', port: '7777', inv: 'INV1', fp: 'abc' }],
    ['  vuzezado://join?h=10.0.0.5&p=9000  ', { host: '10.0.0.5', port: '9000', inv: '', fp: '' }],
    ['ombrel://join?h=%D1%85%D0%BE%D1%81%D1%82&c=a%26b', { host: 'хост', port: '', inv: 'a&b', fp: '' }],
    ['ombrel://join', { host: '', port: '', inv: '', fp: '' }],
    ['ombrel://join[::', null],
    [`Адрес: srv.example\nПорт: 7778\nОтпечаток: ${FP}`, { host: 'srv.example', port: '7778', inv: '', fp: FP }],
    ['АДРЕС :  srv.example \r\nКод: X-1', { host: 'srv.example', port: '', inv: 'X-1', fp: '' }],
    ['Код: only-invite', { host: '', port: '', inv: 'only-invite', fp: '' }],
    [`Порт: 7777\nОтпечаток: ${FP}`, null],
    ['Привет!\nЗаходи к нам', null],
    ['', null],
    ['ombrel://chat?u=anna', null],
  ];
  for (const [text, want] of cases) assert.deepEqual(parseJoin(text), want, text);
});
