import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nextZoom, zoomKeyStep, zoomWheelStep } from '../../../src/ui/screens/drawer/zoom.js';
import { stepIndex, toggleScale, viewerStart, wheelScale } from '../../../src/ui/components/viewer/nav.js';
import {
  RATES, bufferedPart, clock, lazyKey, nextRate, progressLine, storedVolume,
} from '../../../src/ui/components/video_player/rates.js';
import {
  clipLength, extLabel, fileKind, itemTime, linksOf, listKind, mediaItems, monthHeading, withoutScheme,
} from '../../../src/ui/screens/chat/media_list/items.js';
import { cardOf, pickedValue } from '../../../src/ui/components/page/cards.js';
import { hexDigits, hexToHsv, hsvToHex, tonesFor } from '../../../src/ui/components/color_picker/hsv.js';

test('zoom moves in steps between 90 and 130; 0 resets', () => {
  const cases = [[100, 5, 105], [125, 5, 130], [130, 5, 130], [95, -5, 90], [90, -5, 90], [120, 0, 100], [undefined, 5, 105], ['x', -5, 95]];
  for (const [cur, step, want] of cases) assert.equal(nextZoom(cur, step), want, `${cur} ${step}`);
  let z = 100;
  for (let i = 0; i < 20; i++) z = nextZoom(z, 5);
  assert.equal(z, 130);
});

test('zoom keys and wheel: Ctrl or the command key', () => {
  const keys = [
    [{ ctrlKey: true, key: '=' }, 5], [{ ctrlKey: true, key: '+' }, 5], [{ metaKey: true, key: '-' }, -5],
    [{ ctrlKey: true, key: '0' }, 0], [{ key: '=' }, null], [{ ctrlKey: true, key: 'k' }, null],
    [{ ctrlKey: true, altKey: true, key: '0' }, null],
  ];
  for (const [e, want] of keys) assert.equal(zoomKeyStep(e), want, JSON.stringify(e));
  const wheels = [[{ ctrlKey: true, deltaY: -100 }, 5], [{ ctrlKey: true, deltaY: 3 }, -5], [{ deltaY: -100 }, null], [{ ctrlKey: true, deltaY: 0 }, null]];
  for (const [e, want] of wheels) assert.equal(zoomWheelStep(e), want, JSON.stringify(e));
});

test('the viewer starts at the picture shown and wraps around', () => {
  assert.deepEqual(viewerStart('b', ['a', 'b', 'c']), { items: ['a', 'b', 'c'], index: 1, many: true });
  assert.deepEqual(viewerStart('z', ['a', 'b']), { items: ['a', 'b'], index: 0, many: true });
  assert.deepEqual(viewerStart('a', []), { items: ['a'], index: 0, many: false });
  assert.deepEqual(viewerStart('a', null), { items: ['a'], index: 0, many: false });
  const steps = [[2, 1, 3, 0], [0, -1, 3, 2], [1, 1, 3, 2], [0, 1, 1, 0], [0, -1, 1, 0]];
  for (const [i, d, n, want] of steps) assert.equal(stepIndex(i, d, n), want, `${i}${d > 0 ? '+' : '-'} of ${n}`);
});

test('the viewer zooms by 1.15 a notch between 1 and 8; a double click toggles', () => {
  assert.equal(wheelScale(1, -1), 1.15);
  assert.equal(wheelScale(1, 1), 1);
  assert.equal(wheelScale(7.5, -1), 8);
  let s = 1;
  for (let i = 0; i < 3; i++) s = wheelScale(s, -1);
  for (let i = 0; i < 3; i++) s = wheelScale(s, 1);
  assert.ok(Math.abs(s - 1) < 1e-9);
  const dbl = [[1, 2000, 500, 4], [1, 300, 600, 1], [1, 0, 0, 2], [1, 100, 0, 2], [3, 2000, 500, 1]];
  for (const [scale, natural, shown, want] of dbl) assert.equal(toggleScale(scale, natural, shown), want);
});

test('speeds step 1, 1.25, 1.5, 2, 0.5 and back to 1', () => {
  const seen = [];
  let r = 1;
  for (let i = 0; i < RATES.length; i++) {
    seen.push(r);
    r = nextRate(r);
  }
  assert.deepEqual(seen, [1, 1.25, 1.5, 2, 0.5]);
  assert.equal(r, 1);
  assert.equal(nextRate(3), 1);
});

test('player clock, volume, progress lines and buffered part', () => {
  for (const [s, want] of [[0, '0:00'], [59.9, '0:59'], [61, '1:01'], [3600, '60:00'], [NaN, '0:00'], [Infinity, '0:00']]) {
    assert.equal(clock(s), want, String(s));
  }
  for (const [t, want] of [[null, 1], ['', 1], ['0', 0], ['0.35', 0.35], ['0.37', 0.35], ['7', 1], ['-1', 0], ['x', 1]]) {
    assert.equal(storedVolume(t), want, String(t));
  }
  const lines = [
    [{ key: 'k', p: 0.424 }, 'Загружаем видео… 42%', false],
    [{ key: 'k', p: 1 }, 'Загружаем видео… 100%', false],
    [{ key: 'k', retry: 2 }, 'Связь моргнула — пробуем ещё раз (2)…', false],
    [{ key: 'k', err: 'Файла нет.' }, 'Видео не загрузилось: Файла нет.', true],
  ];
  for (const [detail, text, failed] of lines) assert.deepEqual(progressLine(detail), { text, failed });
  assert.equal(lazyKey('data:image/gif;base64,R0lGOD#kf=WyJmIiwiQGEiLCIxIl0'), 'WyJmIiwiQGEiLCIxIl0');
  assert.equal(lazyKey('blob:http://x/1'), '');
  const ranges = { length: 2, end: (i) => [3, 8][i] };
  assert.equal(bufferedPart(ranges, 10), 0.8);
  assert.equal(bufferedPart(ranges, NaN), 0);
  assert.equal(bufferedPart({ length: 0 }, 10), 0);
});

test('media lists: kinds, newest first, links, headings and times', () => {
  const hist = [
    { id: '1', ts: 10, from: 'a', text: 'see https://a.example/x, and http://b.example).', f: null },
    { id: '2', ts: 20, from: 'a', text: '', f: { m: 'image/png', n: 'p.png' } },
    { id: '3', ts: 30, from: 'a', text: '', f: { m: 'video/mp4', vm: 1 } },
    { id: '4', ts: 40, from: 'a', text: '', f: { m: 'audio/ogg' } },
    { id: '5', ts: 50, from: 'a', text: '', f: { m: 'application/pdf', n: 'a.pdf' } },
    { id: '6', ts: 60, from: 'a', text: '', f: { m: 'image/webp', stk: 1 } },
    { id: '7', ts: 70, from: 'a', text: '', f: { m: 'image/jpeg' } },
    { id: '8', ts: 80, from: 'a', text: 'javascript:alert(1) ftp://x https://c.example', del: false, f: { m: '' } },
    { id: '9', ts: 90, from: 'a', text: 'https://gone.example', del: true, f: { m: 'image/png' } },
  ];
  const ids = (kind) => mediaItems(hist, kind).map((i) => i.url ?? i.m.id);
  assert.deepEqual(ids('img'), ['7', '2']);
  assert.deepEqual(ids('vid'), ['3']);
  assert.deepEqual(ids('vo'), ['4']);
  assert.deepEqual(ids('file'), ['8', '5']);
  assert.deepEqual(ids('link'), ['https://c.example', 'https://a.example/x', 'http://b.example']);
  assert.equal(fileKind({ f: { m: 'IMAGE/PNG' } }), 'img');
  for (const [asked, want] of [['img', 'img'], ['image', 'img'], ['video', 'vid'], ['audio', 'vo'], ['link', 'link'], ['__proto__', 'file']]) {
    assert.equal(listKind(asked), want);
  }
  assert.deepEqual(linksOf('x https:// y'), []);

  const now = new Date(2026, 11, 19, 12, 0);
  const at = (...a) => new Date(...a).getTime() / 1000;
  assert.equal(monthHeading(at(2026, 2, 5, 9, 7), now), 'Март');
  assert.equal(monthHeading(at(2025, 4, 5), now), 'Май 2025');
  assert.equal(itemTime(at(2026, 2, 5, 9, 7), now), '5 мар в 9:07');
  assert.equal(itemTime(at(2025, 4, 31, 23, 59), now), '31 мая 2025 в 23:59');
  assert.equal(itemTime(at(2026, 0, 1, 0, 0), now), '1 янв в 0:00');
  for (const [s, want] of [[65.4, '01:05'], [0, '00:00'], [3600, '60:00']]) assert.equal(clipLength(s), want);
  for (const [n, want] of [['report.pdf', 'PDF'], ['a.tar.gz', 'GZ'], ['movie.webmx', 'WEBM'], ['noext', ''], ['', '']]) assert.equal(extLabel(n), want);
  assert.equal(withoutScheme('https://a.example/x'), 'a.example/x');
});

test('colours: hue, saturation and value to hex and back; presets per input', () => {
  const cases = [
    [0, 1, 1, '#ff0000'], [120, 1, 1, '#00ff00'], [240, 1, 1, '#0000ff'], [60, 1, 1, '#ffff00'],
    [0, 0, 1, '#ffffff'], [200, 0.5, 0, '#000000'], [360, 1, 1, '#ff0000'], [300, 0.5, 0.5, '#804080'],
  ];
  for (const [hue, s, v, hex] of cases) assert.equal(hsvToHex(hue, s, v), hex, `${hue} ${s} ${v}`);
  for (const hex of ['#6e1324', '#10b981', '#8b5cf6', '#0d0507', '#ffffff', '#000000']) {
    const { h, s, v } = hexToHsv(hex);
    assert.equal(hsvToHex(h, s, v), hex);
  }
  assert.deepEqual(hexToHsv('FF0000'), { h: 0, s: 1, v: 1 });
  for (const bad of ['#fff', 'zzzzzz', '', null, '#1234567']) assert.equal(hexToHsv(bad), null, String(bad));
  for (const [t, want] of [['#A1b2C3', 'A1b2C3'], ['12 34-56zz78', '123456'], ['<img>', '']]) assert.equal(hexDigits(t), want);
  assert.equal(tonesFor('c_bg')[0], '#0d0507');
  assert.equal(tonesFor('c_acc').length, 10);
});

test('page cards: a heading opens one, a solo element ends it; a pick gives the value of its option', () => {
  const cases = [
    [['x', 'head', 'a', 'b', 'head', 'c'], [-1, -1, 0, 0, -1, 1]],
    [['head', 'a', 'solo', 'b', 'head', 'head', 'c'], [-1, 0, -1, -1, -1, -1, 2]],
    [[], []],
  ];
  for (const [kinds, want] of cases) assert.deepEqual(cardOf(kinds), want, kinds.join(' '));
  const options = [[5, 'пять'], [true, 'да'], ['a', 'а']];
  for (const [text, want] of [['5', 5], ['true', true], ['a', 'a'], ['7', '7']]) assert.equal(pickedValue(options, text), want);
});
