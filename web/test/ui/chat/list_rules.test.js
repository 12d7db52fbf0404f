// What the chat list draws from its rows: filter, folders, archive row, lines, times and the
// context menu's place.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  chipOf, fmtTime, hitText, listModel, matches, mergeProfiles, modeToast, netLine, sortChats, staleNames, statusLine,
  supportLine,
} from '../../../src/ui/screens/chat/list/rules.js';
import { menuPlace } from '../../../src/ui/components/ctx_menu/place.js';

const row = (key, extra = {}) => ({ key, name: key.slice(1), group: key.startsWith('#'), unread: 0, ts: 0, ...extra });
const keys = (m) => m.rows.map((r) => r.key);
const folders = (m) => m.folders.map((f) => (f.count === undefined ? f.key : `${f.key}:${f.count}`));

test('folders, archive and filter follow the rows', () => {
  const shown = { '@anna': 'Анна Петрова' };
  const names = (r) => shown[r.key] ?? r.name;
  const cases = [
    // [rows, view, want rows, want folders, showArch, arch row]
    [[row('@a', { arch: true }), row('@b', { arch: true })], {}, [], [], false, { back: false, names: 'a, b', unread: 0 }],
    [[row('@a', { arch: true })], { showArch: true }, ['@a'], [], true, { back: true }],
    [[row('@a')], { showArch: true }, ['@a'], [], false, null],
    [[row('@a'), row('#g')], { folder: 'grp' }, ['#g'], ['all', 'grp'], false, null],
    [[row('@a'), row('#g')], { folder: 'unr' }, ['@a', '#g'], ['all', 'grp'], false, null],
    [[row('@a', { unread: 2 }), row('@b', { mu: true }), row('@c'), row('@d', { arch: true, unread: 3 }), row('@e', { arch: true, unread: 4, mute: true })],
      { folder: 'unr' }, ['@a', '@b'], ['all', 'unr:2'], false, { back: false, names: 'd, e', unread: 3 }],
    [[row('@x', { unread: 1, mute: true })], {}, ['@x'], ['all', 'unr:0'], false, null],
    [[row('@a', { arch: true }), row('#g', { arch: true })], {}, [], [], false, { back: false, names: 'a, g', unread: 0 }],
    [[row('@anna'), row('@bob', { arch: true }), row('@AnnaK')], { q: 'ann' }, ['@anna', '@AnnaK'], [], false, null],
    [[row('@anna'), row('@bob')], { q: 'петр' }, ['@anna'], [], false, null],
    [[row('@anna'), row('@bob', { arch: true })], { q: 'BOB' }, ['@bob'], [], false, null],
    [[row('@anna')], { q: 'zz' }, [], [], false, null],
  ];
  for (const [rows, view, want, wantFolders, showArch, arch] of cases) {
    const m = listModel(rows, view, names);
    const what = JSON.stringify(view);
    assert.deepEqual(keys(m), want, what);
    assert.deepEqual(folders(m), wantFolders, what);
    assert.equal(m.showArch, showArch, what);
    assert.deepEqual(m.arch, arch, what);
  }
});

test('a selected folder whose button went falls back to all; folders hide in the archive', () => {
  const m = listModel([row('@a')], { folder: 'grp' });
  assert.equal(m.folder, 'all');
  const a = listModel([row('#g'), row('@b', { arch: true })], { showArch: true });
  assert.equal(a.showFolders, false);
  assert.equal(listModel([row('#g')], {}).showFolders, true);
});

test('the filter lower-cases both sides and also matches the display name', () => {
  const names = () => 'Мария';
  assert.equal(matches({ name: 'MaRy' }, 'mary', names), true);
  assert.equal(matches({ name: 'x' }, 'мари', names), true);
  assert.equal(matches({ name: 'x' }, 'y', names), false);
});

test('rows sort pinned first, then newest first, stable for equals', () => {
  const rows = [row('@a', { ts: 5 }), row('@b', { ts: 9 }), row('@c', { ts: 1, pin: true }), row('@d', { ts: 9 })];
  assert.deepEqual(sortChats(rows).map((r) => r.key), ['@c', '@b', '@d', '@a']);
});

test('status lines, support line and search hit text', () => {
  const cases = [
    [statusLine({ last: 'x', draft: 'черновик' }, { typing: true }), ['typing', 'печатает…']],
    [statusLine({ last: 'x', draft: 'д'.repeat(50) }), ['draft', 'д'.repeat(40)]],
    [statusLine({ last: 'x', draft: 'черновик' }, { open: true }), ['last', 'x']],
    [statusLine({ last: '' }), ['last', 'нет сообщений']],
    [supportLine({ text: 'первая\nвторая', admin: false }), 'Вы: первая'],
    [supportLine({ text: 'я'.repeat(70), admin: true }), 'я'.repeat(60)],
    [hitText('**жир** __к__ ~~з~~ ||с|| `код` [b]т[/b] [#ff0]ц[/#ff0] [toolongtagname1]'), 'жир к з с код т ц [toolongtagname1]'],
    [hitText('😀'.repeat(80)), '😀'.repeat(70)],
  ];
  for (const [got, want] of cases) assert.deepEqual(got, want);
});

test('times: today as hours and minutes, another day with the short month', () => {
  const now = new Date(2026, 4, 12, 15, 0).getTime();
  const at = (d, h, m) => new Date(2026, 4, d, h, m).getTime() / 1000;
  assert.equal(fmtTime(at(12, 9, 5), now), '09:05');
  assert.equal(fmtTime(at(3, 23, 59), now), `${new Date(2026, 4, 3).toLocaleDateString('ru-RU', { day: 'numeric', month: 'short' })} 23:59`);
  assert.match(fmtTime(at(3, 23, 59), now), /^3 мая 23:59$/);
});

test('the context menu stays in the window, zoom included', () => {
  const win = { width: 1000, height: 700 };
  const cases = [
    [[100, 100, 5, win], { left: 100, top: 100 }],
    [[990, 100, 5, win], { left: 790, top: 100 }],
    [[100, 690, 5, win], { left: 100, top: 460 }],
    [[100, 2, 5, win], { left: 100, top: 8 }],
    [[1300, 910, 3, { ...win, zoom: 1.3 }], { left: 1000 / 1.3 - 210, top: 700 / 1.3 - 152 }],
  ];
  for (const [args, want] of cases) assert.deepEqual(menuPlace(...args), want, JSON.stringify(args));
});

test('connection chip, toasts and the bar line', () => {
  assert.deepEqual(chipOf({ mode: 'online' }), ['#22c55e', 'На связи', 'Сервер Tolva']);
  assert.deepEqual(chipOf({ mode: 'lan', addr: '10.0.0.2:7777' }), ['#f59e0b', 'Автономный режим', '10.0.0.2:7777']);
  assert.deepEqual(chipOf({ mode: 'down' }), ['#ef4444', 'Нет связи', 'переподключаюсь…']);
  assert.deepEqual(chipOf({ mode: 'off' }), ['transparent', '', '']);
  const toasts = [
    ['', 'down', ''], ['online', 'online', ''], ['online', 'lan', 'Интернета нет. Переключились на запасной сервер, переписка продолжается'],
    ['lan', 'online', 'Интернет вернулся. Снова на основном сервере'], ['down', 'online', '✓ Связь восстановлена'], ['online', 'down', ''],
  ];
  for (const [prev, mode, want] of toasts) assert.equal(modeToast(prev, mode), want, `${prev} → ${mode}`);
  const now = 1_000_000_000;
  const lines = [
    [{ tries: 0, since: 0, outbox: 0 }, 'Переподключаемся · 0 с'],
    [{ tries: 3, since: now - 42_500, outbox: 0 }, 'Переподключаемся · попытка 3 · 42 с'],
    [{ tries: 1, since: now - 185_000, outbox: 7 }, 'Переподключаемся · попытка 1 · 3 мин · в очереди 7'],
  ];
  for (const [net, want] of lines) assert.equal(netLine(net, now), want);
});

test('profiles are asked only when their version moved, a missing one not again', () => {
  const prof = new Map([['kim', { pv: 3, display: 'Ким' }]]);
  const pres = new Map([['kim', { pv: 3 }], ['lee', { pv: 2 }], ['ann', { pv: 0 }], ['max', {}]]);
  const asked = staleNames(pres, prof);
  assert.deepEqual(asked, ['lee']);
  mergeProfiles(prof, asked, new Map(), pres);
  assert.deepEqual(prof.get('lee'), { pv: 2 });
  assert.deepEqual(staleNames(pres, prof), []);
  pres.set('lee', { pv: 5 });
  pres.set('kim', { pv: 4 });
  const again = staleNames(pres, prof);
  assert.deepEqual(again, ['kim', 'lee']);
  mergeProfiles(prof, again, new Map([['kim', { display: 'Ким Ли' }]]), pres);
  assert.deepEqual(prof.get('kim'), { display: 'Ким Ли', pv: 4 });
  assert.deepEqual(staleNames(pres, prof), []);
});
