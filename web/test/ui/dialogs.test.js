// The new chat dialog's rules without a page: the friend QR text and the search that waits for
// a pause in typing; and which chat or message a shortcut picks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { friendQrName, userSearch, SEARCH_WAIT_MS } from '../../src/ui/screens/new_chat/rules.js';
import { lastIncoming, neighbour, nextUnread } from '../../src/ui/components/keys/picks.js';
import { partnerCard, seenKey } from '../../src/ui/screens/partner/card.js';

test('a friend QR code names the account it carries, anything else is no such code', () => {
  const cases = [
    ['ombrel://chat?u=anna_k', 'anna_k'],
    ['vuzezado://chat?u=boris', 'boris'],
    ['ombrel://chat?u=anna&x=1', 'anna'],
    ['ombrel://chat?u=anna next', 'anna'],
    ['ombrel://chat?u=%D0%B0%D0%BD%D1%8F', 'аня'],
    ['ombrel://chat?u=', null],
    ['ombrel://chat?u=%E0%A4%A', null],
    ['https://chat?u=anna', null],
    [' ombrel://chat?u=anna', null],
    ['ombrel://join?u=anna', null],
    ['', null],
    [null, null],
  ];
  for (const [text, want] of cases) assert.equal(friendQrName(text), want, String(text));
});

// A clock that runs only when told.
function fakeClock() {
  let now = 0;
  let next = 1;
  const due = new Map();
  return {
    setTimeout: (fn, ms) => {
      due.set(next, { at: now + ms, fn });
      return next++;
    },
    clearTimeout: (id) => due.delete(id),
    async advance(ms) {
      now += ms;
      for (const [id, t] of [...due].sort((a, b) => a[1].at - b[1].at)) {
        if (t.at > now) continue;
        due.delete(id);
        t.fn();
      }
      await new Promise((r) => setImmediate(r));
    },
  };
}

function searchRig(answer = async (q) => [{ name: q }]) {
  const clock = fakeClock();
  const log = [];
  const typed = userSearch({
    timers: clock,
    find: (q) => {
      log.push(`find ${q}`);
      return answer(q);
    },
    show: (hits) => log.push(`show ${hits.map((u) => u.name).join(',')}`),
    empty: () => log.push('empty'),
  });
  return { clock, log, typed };
}

test('the search asks once typing has paused, with the trimmed text, and empties at once for a short one', async () => {
  const cases = [
    // [typed texts with the ms before the next, what happened]
    [[['an', SEARCH_WAIT_MS]], ['find an', 'show an']],
    [[['a', 100], ['an', 100], ['ann', SEARCH_WAIT_MS]], ['empty', 'find ann', 'show ann']],
    [[['an', SEARCH_WAIT_MS - 1]], []],
    [[['  @a ', SEARCH_WAIT_MS]], ['empty']],
    [[['@an', SEARCH_WAIT_MS]], ['find @an', 'show @an']],
    [[['ann', 100], ['a', SEARCH_WAIT_MS]], ['empty']],
  ];
  for (const [steps, want] of cases) {
    const { clock, log, typed } = searchRig();
    for (const [text, wait] of steps) {
      typed(text);
      await clock.advance(wait);
    }
    assert.deepEqual(log, want, JSON.stringify(steps));
  }
});

test('an older answer arriving after a newer search is dropped, and a failing search changes nothing', async () => {
  const answers = new Map();
  const { clock, log, typed } = searchRig((q) => new Promise((resolve, reject) => answers.set(q, { resolve, reject })));
  typed('an');
  await clock.advance(SEARCH_WAIT_MS);
  typed('anna');
  await clock.advance(SEARCH_WAIT_MS);
  answers.get('anna').resolve([{ name: 'anna' }]);
  answers.get('an').resolve([{ name: 'an' }]);
  await clock.advance(0);
  typed('boris');
  await clock.advance(SEARCH_WAIT_MS);
  answers.get('boris').reject(new Error('Нет связи с сервером.'));
  await clock.advance(0);
  assert.deepEqual(log, ['find an', 'find anna', 'show anna', 'find boris']);
});

test('shortcuts pick the neighbouring chat, the next unread one and the newest incoming message', () => {
  const keys = ['@a', '@b', '#g'];
  const moves = [[null, 1, '@a'], ['@a', -1, '@a'], ['@a', 1, '@b'], ['#g', 1, '#g'], ['@x', -1, '@a']];
  for (const [cur, step, want] of moves) assert.equal(neighbour(keys, cur, step), want, `${cur} ${step}`);
  assert.equal(neighbour([], null, 1), null);

  const chats = [{ key: '@me', unread: 0 }, { key: '@a', unread: 2 }, { key: '@b', unread: 1 }];
  assert.equal(nextUnread(chats, null), '@a');
  assert.equal(nextUnread(chats, '@a'), '@b');
  assert.equal(nextUnread([{ key: '@a', unread: 0 }], null), null);

  const hist = [
    { id: '1', from: 'anna', text: 'старое' },
    { id: '2', from: 'me', text: 'своё' },
    { id: '3', from: 'anna', del: true },
    { id: '4', from: '', sys: true, text: 'anna вошла в группу' },
  ];
  assert.equal(lastIncoming(hist, 'me')?.id, '1');
  assert.equal(lastIncoming(hist.slice(1), 'me'), null);
});

test('the partner card keeps only its text fields, and is seen once per title, code and text', () => {
  assert.equal(partnerCard(null), null);
  assert.equal(partnerCard(['x']), null);
  const card = partnerCard({ title: 'VPN', text: 'Строка\nещё', code: 42, url: {}, __proto__: { logo: 'x' } });
  assert.deepEqual({ ...card }, { id: '', title: 'VPN', text: 'Строка\nещё', url: '', logo: '', code: '42', button: '' });
  assert.equal(seenKey(card), 'prtSeen:VPN|42|Строка\nещё');
  assert.equal(seenKey(partnerCard({ text: 'я'.repeat(300) })).length, 'prtSeen:'.length + 200);
});
