import '../support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CLIENT_VERSION, UnreachableError, UserError, cleanProfile, cleanText, errorText, errorTexts, gifRefPattern,
  imageDataUrlPattern, isMuted, newerVersion, previewText, randomHex, serverErrorTexts, validAccountName,
  withTimeout,
} from '../../src/app/error_text.js';
import { CLIENT_ERROR_CODES, SERVER_ERROR_CODES } from '../../src/core/protocol.js';
import { KeyChanged, PinMismatch, ServerError } from '../../src/core/errors.js';
import { VaultPasswordError } from '../../src/core/vault.js';
import { NativeError } from '../../src/bridge/native.js';

const NET = 'Не удалось подключиться. Проверь интернет. (';
const settled = async (p) => {
  let done = false;
  p.then(() => (done = true), () => (done = true));
  await new Promise((r) => setImmediate(r));
  return done;
};

test('each kind of failure gets its own text, the first test that applies deciding', () => {
  const long = 'x'.repeat(300);
  const cases = [
    ['a pin mismatch', new PinMismatch(), 'ОПАСНО: сертификат сервера не совпал с отпечатком! Возможна подмена сервера. Не входи и сообщи администратору.'],
    ['a wrong vault password', new VaultPasswordError('неверный пароль'), 'Неверный пароль. Если забыл — нажми «Забыл пароль».'],
    ['a changed key', new KeyChanged('bob'), 'У «bob» изменился ключ! Возможна подмена. Сверь отпечаток лично или по звонку.'],
    ['a known server code', new ServerError('rate_limited'), 'Слишком часто. Подожди несколько секунд.'],
    ['name_taken', new ServerError('name_taken'), 'Это имя уже занято.'],
    ['uname_taken', new ServerError('uname_taken'), 'Это имя уже занято.'],
    ['a client code', new ServerError('disconnected'), 'Ошибка сервера: disconnected'],
    ['a code named like an object member', new ServerError('constructor'), 'Ошибка сервера: constructor'],
    ['__proto__ as a code', new ServerError('__proto__'), 'Ошибка сервера: __proto__'],
    ['a user error with a network word', new UserError('connect refused'), 'connect refused'],
    ['a long user error', new UserError('я'.repeat(500)), 'я'.repeat(500)],
    ['the time-out', new UnreachableError('timeout'), 'timeout'],
    ['another error naming a network word', new Error('disconnected'), `${NET}disconnected)`],
    ['a native failure with a network word', new NativeError('Connection REFUSED'), `${NET}Connection REFUSED)`],
    ['a plain text with "os error"', 'failed (os error 111)', `${NET}failed (os error 111))`],
    ['a long network text', `timed out ${long}`, `${NET}${`timed out ${long}`.slice(0, 80)})`],
    ['a long plain text', long, 'x'.repeat(200)],
    ['a plain native text', new NativeError('bad_path'), 'bad_path'],
    ['a value without prototype', Object.create(null), '[object Object]'],
    ['nothing', undefined, 'undefined'],
  ];
  for (const [name, failure, text] of cases) assert.equal(errorText(failure), text, name);
});

test('the server table holds the 33 codes it names and none of the client codes', () => {
  assert.equal(serverErrorTexts.size, 33);
  for (const code of SERVER_ERROR_CODES.filter((c) => c !== 'bad_request')) assert.ok(serverErrorTexts.has(code), code);
  for (const code of CLIENT_ERROR_CODES) assert.equal(serverErrorTexts.has(code), false, code);
});

test('errors by member keep every member, "__proto__" among them', () => {
  const byMember = JSON.parse('{"__proto__": 1, "bob": 2, "constructor": 3}');
  const failures = { bob: new ServerError('queue_full') };
  Object.defineProperty(failures, '__proto__', { value: new ServerError('muted'), enumerable: true });
  const texts = errorTexts(failures);
  assert.deepEqual(Object.keys(texts), ['bob', '__proto__']);
  assert.equal(texts.__proto__, 'Администратор временно запретил тебе писать сообщения.');
  assert.equal(texts.bob, 'У получателя переполнена очередь.');
  assert.deepEqual(Object.keys(errorTexts(byMember)), ['__proto__', 'bob', 'constructor']);
  assert.deepEqual(Object.keys(errorTexts(new Map([['__proto__', new UserError('x')]]))), ['__proto__']);
  assert.deepEqual(Object.keys(errorTexts(null)), []);
});

test('withTimeout passes the result or failure, or fails with "timeout" when the time runs out', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  assert.equal(await withTimeout(Promise.resolve(7), 100), 7);
  await assert.rejects(withTimeout(Promise.reject(new ServerError('quota')), 100), ServerError);

  let finish;
  const slow = new Promise((resolve) => (finish = resolve));
  const raced = withTimeout(slow, 100);
  t.mock.timers.tick(99);
  assert.equal(await settled(raced), false);
  t.mock.timers.tick(1);
  const failure = await raced.catch((e) => e);
  assert.ok(failure instanceof UnreachableError);
  assert.equal(errorText(failure), 'timeout');
  finish('late'); // dropped
});

test('account names follow the folder-safe rule without being normalised', () => {
  const cases = [
    ['ab', true], ['a.b-c_d', true], ['_x', true], ['9lives', true], ['console', true], ['com0', true],
    ['a'.repeat(32), true], ['a'.repeat(33), false], ['a', false], ['.ab', false], ['ab.', false],
    ['a..b', false], ['Ab', false], ['-ab', false], ['con', false], ['lpt9', false], ['com1.txt', false],
    ['nul.a.b', false], ['@ab', false], [' ab', false], ['аб', false], [12, false], [null, false],
  ];
  for (const [name, ok] of cases) assert.equal(validAccountName(name), ok, String(name));
});

test('cleanText drops invisible and control characters and cuts by code points', () => {
  const emoji = '😀'.repeat(40);
  const cases = [
    ['a\u200Bb\u202Ec', 100, 'abc'],
    ['tab\tline\nret\r', 100, 'tab\tline\nret\r'],
    ['\u0000\u0008\u000B\u000C\u000E\u001F\u007F\u200F\u202A\u2060\u2069\uFEFFok', 100, 'ok'],
    [emoji, 32, '😀'.repeat(32)],
    ['abcdef', 3, 'abc'],
    [null, 5, ''],
    [undefined, 5, ''],
    [12345, 3, '123'],
  ];
  for (const [value, n, out] of cases) assert.equal(cleanText(value, n), out, JSON.stringify(value));
});

test('a received profile is cleaned field by field and keeps fields it does not know', () => {
  const key = `${'A'.repeat(43)}=`;
  const gif = `gif:${'b'.repeat(16)}.${key}`;
  const png = 'data:image/png;base64,AAAA==';
  const got = cleanProfile({
    pv: 3, display: `\u202Eимя${'x'.repeat(40)}`, about: 'о себе', uname: 'Bad Name', bday: '2000-01-31',
    estatus: '🙂🙂🙂🙂🙂🙂🙂🙂🙂', ncolor: 'red', frame: 'gold1', nfont: 'Bad', fanim: 'x'.repeat(13),
    pbg: 'b:waves', avatar: gif, cover: 'p:' + 'x'.repeat(13),
  });
  assert.deepEqual({ ...got }, {
    pv: 3, display: `имя${'x'.repeat(29)}`, about: 'о себе', uname: '', bday: '2000-01-31',
    estatus: '🙂'.repeat(8), ncolor: '', frame: 'gold1', nfont: '', fanim: '', pbg: 'b:waves', avatar: gif, cover: '',
  });
  const pictures = [
    [{ avatar: png }, png],
    [{ avatar: `data:image/png;base64,${'A'.repeat(60000)}` }, ''],
    [{ avatar: 'b:waves' }, ''],
    [{ avatar: 'data:image/svg+xml;base64,AAAA' }, ''],
    [{ avatar: 'data:image/png;base64,AA=A' }, ''],
    [{ avatar: 5 }, ''],
  ];
  for (const [profile, avatar] of pictures) assert.equal(cleanProfile(profile).avatar, avatar, String(profile.avatar).slice(0, 40));
  const dates = [['01-31', '01-31'], ['2000-1-31', ''], ['x', '']];
  for (const [bday, out] of dates) assert.equal(cleanProfile({ bday }).bday, out, bday);
  assert.deepEqual({ ...cleanProfile(null) }, {});
  assert.deepEqual({ ...cleanProfile('text') }, {});
  assert.deepEqual({ ...cleanProfile(['display']) }, {});
  assert.equal('ncolor' in cleanProfile({ display: 'a' }), false, 'a missing field stays missing');
  const hostile = cleanProfile(JSON.parse('{"__proto__": {"display": "x"}, "constructor": 1}'));
  assert.deepEqual(Object.keys(hostile), ['__proto__', 'constructor']);
});

test('the picture forms accept only their exact shapes', () => {
  const key = `${'A'.repeat(43)}=`;
  const refs = [
    [`gif:${'a'.repeat(16)}.${key}`, true], [`gif:${'a_-9'.repeat(8)}.${key}`, true],
    [`gif:${'a'.repeat(15)}.${key}`, false], [`gif:${'a'.repeat(33)}.${key}`, false],
    [`gif:${'a'.repeat(16)}.${'A'.repeat(44)}`, false], [`gif:${'a'.repeat(16)}.${key}x`, false],
  ];
  for (const [ref, ok] of refs) assert.equal(gifRefPattern.test(ref), ok, ref);
  const urls = [
    ['data:image/jpeg;base64,/+9A', true], ['data:image/webp;base64,AB==', true], ['data:image/gif;base64,A', true],
    ['data:image/png;base64,', false], ['data:image/png;base64,AB===', false], ['data:image/bmp;base64,AB', false],
    ['data:image/png;base64,AB\n', false],
  ];
  for (const [url, ok] of urls) assert.equal(imageDataUrlPattern.test(url), ok, url);
});

test('a chat is muted for good, or until a time still to come', () => {
  const now = Date.now() / 1000;
  const cases = [
    [{ mute: true }, 1e12, true], [{ mute: 0 }, 0, false], [{ mute: 100 }, 99, true], [{ mute: 100 }, 100, false],
    [{ mute: false }, 0, false], [{}, 0, false], [null, 0, false], [undefined, 0, false],
  ];
  for (const [meta, at, muted] of cases) assert.equal(isMuted(meta, at), muted, JSON.stringify(meta));
  assert.equal(isMuted({ mute: now + 3600 }), true, 'by default against now');
  assert.equal(isMuted({ mute: now - 3600 }), false);
});

test('the preview line names the kind of file, else shows the text, cut to 60 code units without halving an emoji', () => {
  const cases = [
    [{ text: '', f: { n: 'voice.ogg', m: 'audio/ogg' } }, '🎤 voice.ogg'],
    [{ text: 'смотри', f: { n: 'a.png', m: 'image/png' } }, '🖼 смотри'],
    [{ text: '', f: { n: 'a.mp4', m: 'video/mp4' } }, '🎬 a.mp4'],
    [{ text: '', f: { n: 'a.zip', m: '' } }, '📎 a.zip'],
    [{ text: 'x', f: { vm: 1, m: 'video/mp4' } }, '📹 Видеосообщение'],
    [{ text: 'x', f: { stk: 1, gif: 1 } }, '🎨 Стикер'],
    [{ text: 'x', f: { gif: 1 } }, 'GIF'],
    [{ text: '', f: { n: 'n'.repeat(100), m: 'text/plain' } }, `📎 ${'n'.repeat(100)}`.slice(0, 60)],
    [{ text: 'т'.repeat(100) }, 'т'.repeat(60)],
    [{ text: `${'т'.repeat(59)}😀` }, 'т'.repeat(59)],
    [{ text: '', f: { n: `${'n'.repeat(56)}😀`, m: '' } }, `📎 ${'n'.repeat(56)}`],
    [{}, ''],
  ];
  for (const [msg, line] of cases) assert.equal(previewText(msg), line, line);
});

test('versions compare piece by piece as numbers', () => {
  assert.equal(CLIENT_VERSION, '10.46');
  const cases = [
    ['10.46', '10.5', true], ['10.46', '10.45.9', true], ['10.46.0', '10.46', false], ['10.46', '10.46.0', false],
    ['10.46', '10.46', false], ['10.5', '10.46', false], ['11', '10.99.99', true], ['10.x', '10.0', false],
    ['10.2beta', '10.1', true], ['', '0', false],
  ];
  for (const [a, b, newer] of cases) assert.equal(newerVersion(a, b), newer, `${a} > ${b}`);
});

test('randomHex gives 2n lowercase hex digits of fresh randomness', () => {
  assert.match(randomHex(8), /^[0-9a-f]{16}$/);
  assert.notEqual(randomHex(16), randomHex(16));
});
