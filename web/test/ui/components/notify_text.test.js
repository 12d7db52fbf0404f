import { test } from 'node:test';
import assert from 'node:assert/strict';
import { notifText, previewOf, titleText, bannerLine } from '../../../src/ui/components/notify/notify_text.js';
import { toneNotes, toneVolume, tonePeak, TONES } from '../../../src/ui/components/notify/tones.js';

const names = (n) => ({ ann: 'Анна', bob: 'Боб' })[n] ?? n;

test('the system notification names the kind of message', () => {
  const cases = [
    [{ text: 'привет' }, 'привет'],
    [{ text: '  a \n\t b  ' }, 'a b'],
    [{ text: '', del: true }, 'Сообщение удалено'],
    [{ text: '', f: { vm: 1, d: 65.4 } }, '📹 Видеосообщение · 1:05'],
    [{ text: '', f: { stk: 1, m: 'image/webp' } }, '🎨 Стикер'],
    [{ text: 'ха', f: { gif: 1 } }, 'GIF · ха'],
    [{ text: '', f: { m: 'image/png', n: 'a.png' } }, '📷 Фото'],
    [{ text: '', f: { m: 'audio/ogg', d: 3 } }, '🎤 Голосовое сообщение · 0:03'],
    [{ text: '', f: { m: 'audio/ogg' } }, '🎤 Голосовое сообщение'],
    [{ text: 'смотри', f: { m: 'video/mp4' } }, '🎬 Видео · смотри'],
    [{ text: '', f: { m: 'application/pdf', n: '<b>отчёт</b>.pdf' } }, '📎 <b>отчёт</b>.pdf'],
  ];
  for (const [m, want] of cases) assert.equal(notifText(null, m, names), want);
  assert.equal(notifText({ group: true }, { from: 'ann', text: 'hi' }, names), 'Анна: hi');
});

test('long texts are cut between code points, never inside an emoji', () => {
  const cases = [
    ['a'.repeat(200), `${'a'.repeat(178)}…`],
    ['a'.repeat(180), 'a'.repeat(180)],
    ['😀'.repeat(181), `${'😀'.repeat(178)}…`],
    ['😀'.repeat(180), '😀'.repeat(180)],
    [`${'a'.repeat(177)}👍🏽${'b'.repeat(10)}`, `${'a'.repeat(177)}👍…`],
    [`${'a'.repeat(190)}\ud83d`, `${'a'.repeat(178)}…`],
  ];
  for (const [text, want] of cases) {
    const got = notifText(null, { text }, names);
    assert.equal(got, want);
    assert.doesNotThrow(() => encodeURIComponent(got));
  }
  assert.doesNotThrow(() => encodeURIComponent(notifText(null, { text: 'x\udc00y' })));
  const line = bannerLine(null, { text: '🎉'.repeat(100) }, { preview: true });
  assert.equal(Array.from(line).length, 90);
  assert.doesNotThrow(() => encodeURIComponent(line));
  assert.equal(bannerLine({ group: true }, { from: 'bob', text: 'x' }, { preview: false }), 'Новое сообщение');
});

test('one-line previews of each kind', () => {
  const cases = [
    [{ del: true, text: 'x' }, '🚫 Сообщение удалено'],
    [{ text: 'x', f: { vm: 1 } }, '📹 Видеосообщение'],
    [{ text: '', f: { m: 'audio/webm', n: 'v.webm' } }, '🎤 v.webm'],
    [{ text: 'фото', f: { m: 'image/jpeg', n: 'p.jpg' } }, '🖼 фото'],
    [{ text: '', f: { m: '', n: 'data.bin' } }, '📎 data.bin'],
    [{}, ''],
  ];
  for (const [m, want] of cases) assert.equal(previewOf(m), want);
});

test('the window title counts unread messages or chats, muted ones only when asked', () => {
  const chats = [
    { key: '@ann', unread: 3 },
    { key: '@bob', unread: 1 },
    { key: '#g1', name: 'Семья', group: true, unread: 2, mute: true },
  ];
  const cases = [
    [{}, null, '(4) Tolva'],
    [{ cChats: true }, null, '(2) Tolva'],
    [{ cMuted: true }, null, '(6) Tolva'],
    [{ cChats: true, cMuted: true }, null, '(3) Tolva'],
    [{ tCnt: false }, '@ann', 'Анна — Tolva'],
    [{}, '@me', '(4) Избранное — Tolva'],
    [{}, '#g1', '(4) Семья — Tolva'],
    [{ tChat: false }, '@ann', '(4) Tolva'],
  ];
  for (const [pref, open, want] of cases) assert.equal(titleText(pref, { chats, open, me: 'me', names }), want, JSON.stringify(pref));
  assert.equal(titleText({}, { chats: [{ key: '@a', unread: 0 }] }), 'Tolva');
});

test('tones: the chosen notes, the volume clamped, silence at 0', () => {
  assert.deepEqual(toneNotes(undefined, { tone: 'chime' }), TONES.chime[1]);
  assert.deepEqual(toneNotes('note', { tone: 'chime' }), TONES.note[1]);
  assert.deepEqual(toneNotes('nope', {}), TONES.drop[1]);
  assert.deepEqual(toneNotes('toString', {}), TONES.drop[1]);
  const cases = [
    [{}, 0.7],
    [{ vol: 0 }, 0],
    [{ vol: 150 }, 1],
    [{ vol: -3 }, 0],
    [{ vol: 'x' }, 0.7],
  ];
  for (const [pref, want] of cases) assert.equal(toneVolume(pref), want, JSON.stringify(pref));
  assert.equal(tonePeak(0.01), 0.0002);
  assert.ok(Math.abs(tonePeak(1) - 0.22) < 1e-12);
});
