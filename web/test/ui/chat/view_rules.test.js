import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MAX_ROWS, PAGE, cleanFileName, extOf, isBigEmoji, isRisky, linksOf, mediaCounts, memberOrder, openFirstId, placeMenu,
  plural, smallArchive, stepDown, stepUp, windowAround, windowOf,
} from '../../../src/ui/screens/chat/view/rules.js';

test('only a text of one or two emoji, every code point emoji material, is drawn big', () => {
  const cases = [
    ['👍', true], ['👍👍', true], ['👍👍👍', false], ['a👍', false], ['👍a', false], ['❤️', true], ['👍🏽', true],
    ['🇷🇺', false], ['1️', false], ['', false], ['ab', false], ['👍 ', false], ['\u200d👍', true], ['🔥🎉', true],
  ];
  for (const [text, want] of cases) assert.equal(isBigEmoji(text), want, JSON.stringify(text));
});

test('file names lose hidden characters and trailing dots and blanks before they are classified', () => {
  const cases = [
    ['a.exe.', 'a.exe', 'exe', true],
    ['a.exe. . ', 'a.exe', 'exe', true],
    ['photo\u202egpj.exe', 'photogpj.exe', 'exe', true],
    ['doc\u200b.pdf', 'doc.pdf', 'pdf', false],
    ['notes.TXT', 'notes.TXT', 'txt', false],
    ['page.HTML', 'page.HTML', 'html', true],
    ['x.svg', 'x.svg', 'svg', true],
    ['setup.msix', 'setup.msix', 'msix', true],
    ['a.b c', 'a.b c', 'b c', true],
    ['a.verylongextension', 'a.verylongextension', 'verylongextension', true],
    ['a.тхт', 'a.тхт', 'тхт', true],
    ['README', 'README', '', false],
    ['a.tar.gz', 'a.tar.gz', 'gz', false],
    ['\u0007bell.zip\u0000', 'bell.zip', 'zip', true],
  ];
  for (const [name, clean, ext, risky] of cases) {
    assert.equal(cleanFileName(name), clean, JSON.stringify(name));
    assert.equal(extOf(name), ext, JSON.stringify(name));
    assert.equal(isRisky(name), risky, JSON.stringify(name));
  }
});

test('a risky archive under 64 KiB is suspiciously small', () => {
  const cases = [['a.zip', 10_240, true], ['a.ZIP', 65_535, true], ['a.7z', 65_536, false], ['a.exe', 10, false], ['a.rar.', 1, true]];
  for (const [name, size, want] of cases) assert.equal(smallArchive(name, size), want, name);
});

test('Russian plural forms follow the last two digits', () => {
  const forms = ['файл', 'файла', 'файлов'];
  const cases = [[1, 0], [2, 1], [4, 1], [5, 2], [11, 2], [12, 2], [14, 2], [21, 0], [22, 1], [101, 0], [111, 2], [112, 2], [0, 2], [25, 2]];
  for (const [n, i] of cases) assert.equal(plural(n, forms), forms[i], String(n));
});

const hist = (n) => Array.from({ length: n }, (_, i) => ({ id: `m${i}`, from: 'a', text: String(i), ts: i }));
const ids = (h, w) => {
  const [s, e] = windowOf(h, w.firstId, w.lastId);
  return [s, e];
};

test('the window opens on the newest 50 and grows upwards by 50', () => {
  const h = hist(120);
  let w = { firstId: openFirstId(h), lastId: null };
  assert.deepEqual(ids(h, w), [70, 120]);
  w = stepUp(h, w.firstId, w.lastId);
  assert.deepEqual(ids(h, w), [20, 120]);
  w = stepUp(h, w.firstId, w.lastId);
  assert.deepEqual([w.firstId, ...ids(h, w)], [null, 0, 120]);
  assert.equal(openFirstId(hist(PAGE)), null);
  assert.deepEqual(windowOf(h, 'gone', null), [70, 120]);
});

test('a long history keeps at most MAX_ROWS rows, dropping the far end and restoring it on return', () => {
  const h = hist(1000);
  let w = { firstId: openFirstId(h), lastId: null };
  for (let i = 0; i < 10; i++) {
    w = stepUp(h, w.firstId, w.lastId);
    const [s, e] = ids(h, w);
    assert.ok(e - s <= MAX_ROWS, `${s}..${e}`);
  }
  assert.deepEqual(ids(h, w), [450, 650]);
  for (let i = 0; i < 10; i++) w = stepDown(h, w.firstId, w.lastId);
  assert.deepEqual(ids(h, w), [800, 1000]);
  assert.equal(w.lastId, null);
});

test('a jump opens the window 10 messages before its target', () => {
  const h = hist(1000);
  const cases = [[5, [0, 200]], [300, [290, 490]], [995, [985, 1000]]];
  for (const [i, want] of cases) {
    const w = windowAround(h, i);
    assert.deepEqual(ids(h, w), want, String(i));
  }
});

test('links, counters and member order', () => {
  const h = [
    { id: '1', text: 'see https://a.example/x?q=1&r=2 and http://b.example/"' },
    { id: '2', text: 'javascript:alert(1) ftp://c' },
    { id: '3', text: '', f: { m: 'image/png' } },
    { id: '4', text: '', f: { m: 'video/mp4', vm: 1 } },
    { id: '5', text: '', f: { m: 'audio/ogg' } },
    { id: '6', text: '', f: { m: 'application/zip' } },
    { id: '7', text: 'https://sys.example', sys: true },
  ];
  assert.deepEqual(linksOf(h).map((l) => l.url), ['https://a.example/x?q=1&r=2', 'http://b.example/']);
  assert.deepEqual(mediaCounts(h), { image: 1, video: 1, file: 1, link: 2, audio: 1 });
  assert.deepEqual(memberOrder(['b', 'me', 'own', 'c'], 'own', 'me'), ['own', 'me', 'b', 'c']);
  assert.deepEqual(memberOrder(['b', 'me'], 'me', 'me'), ['me', 'b']);
});

test('a menu near the edges stays inside the zoomed window', () => {
  const cases = [
    [[100, 100, 200, 300, 1000, 800, 1], { left: 100, top: 100 }],
    [[990, 790, 200, 300, 1000, 800, 1], { left: 792, top: 492 }],
    [[1290, 1030, 200, 300, 1300, 1040, 1.3], { left: 792, top: 492 }],
    [[0, 0, 200, 300, 1000, 800, 1], { left: 8, top: 8 }],
  ];
  for (const [args, want] of cases) {
    const got = placeMenu(...args);
    assert.deepEqual({ left: Math.round(got.left), top: Math.round(got.top) }, want, JSON.stringify(args));
  }
});
