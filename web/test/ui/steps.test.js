// The checks of the sign-up steps, in the order the user meets them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checkCode, checkEmail, checkProfile, cleanFingerprint, isCodeFailure, serverOf } from '../../src/ui/screens/login/steps.js';

test('step 1 wants an address with "@"', () => {
  const cases = [['anna@example.com', ''], ['  a@b ', ''], ['anna.example.com', 'Впиши адрес почты.'], ['', 'Впиши адрес почты.']];
  for (const [email, want] of cases) assert.equal(checkEmail(email), want, email);
});

test('step 2 wants 4 to 6 digits', () => {
  const bad = 'Введи код из письма (только цифры).';
  const cases = [['1234', ''], ['123456', ''], [' 98765 ', ''], ['123', bad], ['1234567', bad], ['12a4', bad], ['', bad], ['١٢٣٤', bad]];
  for (const [code, want] of cases) assert.equal(checkCode(code), want, code);
});

test('step 3 checks name, repeats, password length and the tick, in that order', () => {
  const ok = { name: 'anna_k', pw: '12345678', saved: true };
  const cases = [
    [{ ...ok, name: '  ', pw: '', saved: false }, 'Впиши имя.'],
    [{ ...ok, name: 'annnna', pw: '', saved: false }, 'Слишком много одинаковых букв подряд в имени.'],
    [{ ...ok, name: 'annna', pw: '1234567', saved: false }, 'Пароль должен содержать не менее 8 символов.'],
    [{ ...ok, saved: false }, 'Сохрани пароль и отметь галочку: без него ключи не открыть.'],
    [{ ...ok, name: 'annna' }, ''],
    [{ ...ok, pw: '        ' }, ''],
  ];
  for (const [input, want] of cases) assert.equal(checkProfile(input), want, JSON.stringify(input));
});

test('only a refused or expired code sends the sign-up back to the code step', () => {
  const cases = [
    ['Неверный код из письма.', true],
    ['Код устарел или не запрашивался. Запроси новый.', true],
    ['На этом сервере регистрация закрыта: нужен код приглашения от администратора.', false],
    ['Неверный или уже использованный код приглашения.', false],
    ['Это имя уже занято.', false],
  ];
  for (const [text, want] of cases) assert.equal(isCodeFailure(text), want, text);
});

test('the server in use: the chosen one, else the last login\'s, else none', () => {
  const cases = [
    [{ server: { host: 'a', port: 1, fp: 'f' }, last: { host: 'b', port: 2 } }, { host: 'a', port: 1, fp: 'f' }],
    [{ server: { host: '', port: 7777, fp: '' }, last: { host: 'b', port: 2, user: 'u' } }, { host: 'b', port: 2, fp: '' }],
    [{ server: { host: '', port: 7777, fp: '' }, last: {} }, null],
    [null, null],
  ];
  for (const [S, want] of cases) assert.deepEqual(serverOf(S), want);
});

test('a typed fingerprint loses colons and blanks and is lower-cased; other text is refused', () => {
  const fp = 'AB'.repeat(32);
  const cases = [
    [fp.match(/../g).join(':'), fp.toLowerCase()],
    [` ${fp.slice(0, 30)}\t${fp.slice(30)} `, fp.toLowerCase()],
    ['', ''],
    ['   ', ''],
    ['ab'.repeat(31), null],
    ['xy'.repeat(32), null],
    [`${fp}-`, null],
  ];
  for (const [typed, want] of cases) assert.equal(cleanFingerprint(typed), want, typed);
});
