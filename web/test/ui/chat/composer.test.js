// The composer's rules that need no page: emoji buttons, recent emoji, recorder formats, file
// names by what was recorded, the confirmation's titles and what it sends, limits and keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  bigFile, confirmTitle, EMCATS, emojiItems, fitSide, frameSize, keyChangedName, lastEditable, parseRecent, pickType,
  pushRecent, seekPoint, sendPlan, sendsOnEnter, stickerName, tooBig, upPercent, vnoteFile, VNOTE_TYPES,
  voiceFile, VOICE_TYPES,
} from '../../../src/ui/screens/chat/composer/tables.js';
import { sortChats } from '../../../src/ui/screens/chat/list/rules.js';

const VS = '\uFE0F';

test('an emoji table becomes one button per code point, older planes with a variation selector', () => {
  const cases = [
    ['😀😁', ['😀', '😁']],
    ['✊️🤛', [`✊${VS}`, '🤛']],
    ['✌️☝️✋️', [`✌${VS}`, `☝${VS}`, `✋${VS}`]],
    ['🌤⛅️☁️', ['🌤', `⛅${VS}`, `☁${VS}`]],
    ['‼️⚫️', [`‼${VS}`, `⚫${VS}`]],
    ['🆗🟢', ['🆗', '🟢']],
  ];
  for (const [text, want] of cases) assert.deepEqual(emojiItems(text), want, text);
  const symbols = emojiItems(EMCATS[6][2]);
  assert.equal(symbols[0], `❤${VS}`);
  assert.ok(symbols.every((e) => !e.slice(0, -1).includes(VS)));
  assert.deepEqual(EMCATS.map(([, name]) => name), ['Смайлы', 'Жесты', 'Животные', 'Еда', 'Активности', 'Предметы', 'Символы']);
});

test('recent emoji: newest first, no repeats, at most 24; bad storage reads as none', () => {
  const many = Array.from({ length: 24 }, (_, i) => String.fromCodePoint(0x1f600 + i));
  const cases = [
    [[], '🔥', ['🔥']],
    [['😀', '🔥', '😎'], '🔥', ['🔥', '😀', '😎']],
    [many, '🚀', ['🚀', ...many.slice(0, 23)]],
  ];
  for (const [list, e, want] of cases) assert.deepEqual(pushRecent(list, e), want);
  for (const [text, want] of [[null, []], ['{"a":1}', []], ['nope', []], ['["😀",3,"",null,"🔥"]', ['😀', '🔥']]]) {
    assert.deepEqual(parseRecent(text), want, String(text));
  }
});

test('the recorder format is the first the engine can make', () => {
  const only = (...ok) => (t) => ok.includes(t);
  const cases = [
    [VOICE_TYPES, only('audio/webm;codecs=opus', 'audio/mp4'), 'audio/webm;codecs=opus'],
    [VOICE_TYPES, only('audio/mp4', 'audio/mp4;codecs=opus'), 'audio/mp4;codecs=opus'],
    [VOICE_TYPES, only('audio/mp4'), 'audio/mp4'],
    [VOICE_TYPES, only(), ''],
    [VOICE_TYPES, () => { throw new Error('no'); }, ''],
    [VNOTE_TYPES, only('video/webm', 'video/mp4'), 'video/webm'],
    [VNOTE_TYPES, only('video/webm;codecs=vp8,opus', 'video/webm'), 'video/webm;codecs=vp8,opus'],
    [VNOTE_TYPES, only('video/mp4'), 'video/mp4'],
  ];
  for (const [list, ok, want] of cases) assert.equal(pickType(list, ok), want);
});

test('recorded files are named and typed by what the recorder made', () => {
  const voice = [
    ['audio/webm;codecs=opus', 'Голосовое.webm', 'audio/webm'],
    ['audio/ogg; codecs=opus', 'Голосовое.ogg', 'audio/ogg'],
    ['audio/mp4;codecs=opus', 'Голосовое.m4a', 'audio/mp4'],
    ['audio/mp4', 'Голосовое.m4a', 'audio/mp4'],
    ['video/mp4', 'Голосовое.m4a', 'audio/mp4'],
    ['', 'Голосовое.webm', 'audio/webm'],
  ];
  for (const [type, name, mime] of voice) assert.deepEqual(voiceFile(type), { name, type: mime }, type);
  const notes = [
    ['video/webm;codecs=vp9,opus', 'Капсула.webm', 'video/webm'],
    ['video/mp4;codecs=avc1,opus', 'Капсула.mp4', 'video/mp4'],
    ['', 'Капсула.webm', 'video/webm'],
  ];
  for (const [type, name, mime] of notes) assert.deepEqual(vnoteFile(type), { name, type: mime }, type);
  const stickers = [
    ['stk', 'image/webp', 'sticker.webp'],
    ['stk', 'image/png', 'sticker.png'],
    ['stk', '', 'sticker.webp'],
    ['gif', 'image/gif', 'animation.gif'],
  ];
  for (const [kind, mime, name] of stickers) assert.equal(stickerName(kind, mime), name);
});

const file = (type, name = 'x') => new File(['ab'], name, { type });

test('the confirmation title follows what is sent', () => {
  const jpg = file('image/jpeg');
  const svg = file('image/svg+xml');
  const mp4 = file('video/mp4');
  const zip = file('application/zip');
  const cases = [
    [[jpg], false, 'Отправить изображение'],
    [[jpg, jpg, jpg], false, 'Отправить 3 фото'],
    [[jpg, jpg], true, 'Отправить 2 файла(ов)'],
    [[mp4], false, 'Отправить видео'],
    [[mp4, mp4], false, 'Отправить 2 видео'],
    [[jpg, mp4], false, 'Отправить 2 файла(ов)'],
    [[svg], false, 'Отправить файл'],
    [[zip], false, 'Отправить файл'],
  ];
  for (const [files, asFiles, want] of cases) assert.equal(confirmTitle(files, asFiles), want);
});

test('sent as files, pictures and videos go typed as plain data, the caption with the last only', () => {
  const plan = sendPlan([file('image/png', 'a.png'), file('image/jpeg', 'b.jpg')], true, '  привет  ');
  assert.deepEqual(plan.map((p) => [p.file.name, p.file.type, p.caption]), [
    ['a.png', 'application/octet-stream', ''],
    ['b.jpg', 'application/octet-stream', 'привет'],
  ]);
  const kept = sendPlan([file('image/png', 'a.png'), file('text/plain', 'c.txt')], false, 'x'.repeat(4100));
  assert.deepEqual(kept.map((p) => [p.file.type, p.caption.length]), [['image/png', 0], ['text/plain', 4000]]);
});

test('size limits, upload percentages and the changed-key text', () => {
  const MiB = 1_048_576;
  for (const [size, big, over] of [[2 * MiB, false, false], [2 * MiB + 1, true, false], [4096 * MiB, true, false], [4096 * MiB + 1, true, true]]) {
    assert.deepEqual([bigFile(size), tooBig(size)], [big, over], String(size));
  }
  for (const [p, pct, text] of [[0, 0, '0%'], [0.499, 49, '49%'], [1, 100, 'почти готово…'], [1.7, 100, 'почти готово…'], [NaN, 0, '0%']]) {
    assert.deepEqual(upPercent(p), { pct, text });
  }
  assert.equal(keyChangedName('У «bob» изменился ключ! Возможна подмена. Сверь отпечаток лично или по звонку.'), 'bob');
  assert.equal(keyChangedName('Нет связи с сервером.'), null);
});

test('Up arrow edits the newest own text message, skipping the rest', () => {
  const hist = [
    { id: 'a', from: 'me', text: 'first' },
    { id: 'b', from: 'me', text: 'second' },
    { id: 'c', from: 'me', text: 'fw', fw: { from: 'x' } },
    { id: 'd', from: 'me', text: '', f: { n: 'p.png' } },
    { id: 'e', from: 'me', text: 'cap', f: { n: 'p.png' } },
    { id: 'f', from: 'me', text: 'gone', del: 1 },
    { id: 'g', from: '', text: 'joined', sys: 1 },
    { id: 'h', from: 'bob', text: 'hi' },
  ];
  assert.equal(lastEditable(hist, 'me')?.id, 'b');
  assert.equal(lastEditable(hist, 'bob')?.id, 'h');
  assert.equal(lastEditable(hist.slice(2), 'me'), null);
});

test('Enter sends by the preference', () => {
  const cases = [
    [{ key: 'Enter' }, true, true],
    [{ key: 'Enter', shiftKey: true }, true, false],
    [{ key: 'Enter', isComposing: true }, true, false],
    [{ key: 'Enter' }, false, false],
    [{ key: 'Enter', ctrlKey: true }, false, true],
    [{ key: 'Enter', metaKey: true }, false, true],
    [{ key: 'a', ctrlKey: true }, false, false],
  ];
  for (const [e, enter, want] of cases) assert.equal(sendsOnEnter(e, enter), want, JSON.stringify([e, enter]));
});

test('rows sort pinned first then newest; sizes of previews and stickers', () => {
  const rows = [{ key: 'a', ts: 5 }, { key: 'b', ts: 9 }, { key: 'c', ts: 1, pin: true }];
  assert.deepEqual(sortChats(rows).map((r) => r.key), ['c', 'b', 'a']);
  for (const [w, h, want] of [[2000, 1000, { w: 512, h: 256 }], [300, 900, { w: 171, h: 512 }], [100, 50, { w: 100, h: 50 }]]) {
    assert.deepEqual(fitSide(w, h), want);
  }
  assert.deepEqual([frameSize(1920, 1080), frameSize(0, 0), frameSize(4000, 1)], [{ w: 320, h: 180 }, { w: 320, h: 180 }, { w: 320, h: 1 }]);
  assert.deepEqual([seekPoint(0.9), seekPoint(10), seekPoint(NaN)], [0.3, 0.5, 0.5]);
});
