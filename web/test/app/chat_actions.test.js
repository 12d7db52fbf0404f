import '../support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CHAT_ACTIONS, EMPTY_MESSAGE, MESSAGE_NOT_FOUND, REACTION_NOT_DELIVERED, SAVED_MESSAGES, historyLimit,
} from '../../src/app/chat_actions.js';
import { ACTIONS, AppController, NEED_LOGIN } from '../../src/app/controller.js';
import { EDIT_OWN_ONLY } from '../../src/app/engine_sending.js';
import { UserError, cutUnits, serverErrorTexts } from '../../src/app/error_text.js';
import { b64encode, unixNow, utf8Encode } from '../../src/core/bytes.js';
import { sealEnvelope } from '../../src/core/envelope.js';
import { Identity } from '../../src/core/identity.js';
import { engineOnFakeServer } from '../support/fake_server.js';

const ME = 'alice';
const NO_USER = serverErrorTexts.get('unknown_user');
const GID = '0123456789abcdef';

// A controller whose logged-in engine talks to a scripted server of bob, carol and dave.
async function setup() {
  const s = await engineOnFakeServer(ME, ['bob', 'carol', 'dave']);
  const lines = [];
  const ctl = new AppController({ log: (line) => lines.push(line) });
  ctl.c = s.engine;
  const opened = () => s.server.opened(ME, s.engine.identity.signPubB64());
  // Results as the interface gets them: JSON.
  const call = async (action, body) => JSON.parse(JSON.stringify(await ctl.call(action, body)));
  return { ...s, ctl, lines, opened, call };
}

const failure = async (p) => {
  const e = await p.then(() => assert.fail('expected a failure'), (x) => x);
  assert.ok(e instanceof UserError, `a UserError, not ${e}`);
  return e.message;
};

// A message stored as if it had arrived (or been sent) at the given time.
const put = (engine, chat, from, text, ts, extra = {}) => engine.addHistory(chat, from, text, ts, extra, false);

function addGroup(engine, name = 'Друзья', members = ['bob', 'carol', ME]) {
  engine.groups[GID] = { name, owner: ME, members: [...members].sort() };
  return `#${GID}`;
}

test('every chat action is a row of the controller table and needs a logged-in account', async () => {
  const names = CHAT_ACTIONS.map(([name]) => name);
  assert.deepEqual(names, [
    'chats', 'history', 'send', 'edit', 'delete', 'delete_chat', 'react', 'mark_read', 'clear_chat', 'meta', 'typing',
    'search', 'trust',
  ]);
  const ctl = new AppController({ log: () => {} });
  for (const [name, run] of CHAT_ACTIONS) {
    assert.equal(ACTIONS.get(name), run, name);
    assert.equal(await failure(ctl.call(name, { chat: '@bob', text: 'x', q: 'xx', name: 'bob' })), NEED_LOGIN, name);
  }
});

test('a fresh account lists only the saved-messages chat, pinned and empty', async () => {
  const { call } = await setup();
  assert.deepEqual(await call('chats', {}), [{
    key: '@alice', name: SAVED_MESSAGES, group: false, fav: true, last: '', ts: 0, unread: 0, last_st: '', pin: true,
    mute: false, mute_until: 0, look: null, arch: false, mu: false, blocked: false, draft: '',
  }]);
});

test('chats: pinned first (the saved messages too), then newest first, ties in chat-list order', async () => {
  const { engine, call } = await setup();
  const g = addGroup(engine, '#  Клуб');
  put(engine, '@dave', 'dave', 'старое', 100);
  put(engine, '@carol', 'carol', 'c', 500);
  put(engine, '@bob', 'bob', 'b', 500);
  put(engine, g, 'bob', 'g', 900);
  engine.pins.erin = { sign_pub: 'x', spk: {} };
  await engine.setMeta('@dave', { pin: true });
  const rows = await call('chats', {});
  assert.deepEqual(rows.map((r) => r.key), ['@dave', '@alice', g, '@bob', '@carol', '@erin']);
  assert.equal(rows[2].name, 'Клуб', 'leading "#" and blanks leave the group name');
  assert.equal(rows[2].group, true);
});

test('a chat row: own preview, status, unread count, flags and blocked partner', async () => {
  const { engine, call } = await setup();
  put(engine, '@bob', 'bob', 'привет', 10);
  put(engine, '@bob', 'bob', 'как дела', 11);
  put(engine, '@bob', ME, 'хорошо', 12).st = 'read';
  put(engine, '@carol', 'carol', 'вопрос', 20);
  put(engine, '@carol', '', 'системная строка', 21, { sys: true });
  put(engine, '@alice', ME, 'заметка', 30);
  const future = unixNow() + 3600;
  await engine.setMeta('@carol', { mute: future, arch: true, mu: true, draft: 'черновик' });
  await engine.block('carol');
  const rows = new Map((await call('chats', {})).map((r) => [r.key, r]));
  const bob = rows.get('@bob');
  assert.deepEqual([bob.last, bob.ts, bob.unread, bob.last_st, bob.blocked], ['Вы: хорошо', 12, 2, 'read', false]);
  const carol = rows.get('@carol');
  assert.deepEqual(
    [carol.last, carol.unread, carol.last_st, carol.mute, carol.mute_until, carol.arch, carol.mu, carol.draft, carol.blocked],
    ['системная строка', 1, '', true, future, true, true, 'черновик', true],
  );
  const fav = rows.get('@alice');
  assert.deepEqual([fav.last, fav.last_st, fav.arch], ['Вы: заметка', '', false]);
});

test('a deleted direct chat leaves the list until a new message; a group chat stays', async () => {
  const { engine, call } = await setup();
  const g = addGroup(engine);
  put(engine, '@bob', 'bob', 'hi', 10);
  put(engine, g, 'bob', 'hi all', 11);
  assert.deepEqual(await call('delete_chat', { chat: '@bob' }), { errors: {} });
  assert.deepEqual(await call('delete_chat', { chat: g }), { errors: {} });
  assert.deepEqual((await call('chats', {})).map((r) => r.key), ['@alice', g]);
  put(engine, '@bob', 'bob', 'я снова тут', 12);
  assert.deepEqual((await call('chats', {})).map((r) => r.key), ['@alice', '@bob', g]);
});

test('delete_chat tells the partner only when everyone is a true value', async (t) => {
  for (const [everyone, told] of [[undefined, 0], [false, 0], [0, 0], [true, 1], [1, 1]]) {
    await t.test(String(everyone), async () => {
      const { engine, server, call } = await setup();
      put(engine, '@bob', 'bob', 'hi', 10);
      await call('delete_chat', { chat: '@bob', everyone });
      assert.equal(server.sent.length, told);
      assert.deepEqual(engine.meta['@bob'], { gone: true });
    });
  }
});

test('history: the last `limit` messages, oldest first; 400 for a limit that is not a positive integer', async () => {
  const { engine, call } = await setup();
  for (let i = 0; i < 450; i++) put(engine, '@bob', 'bob', `m${i}`, i);
  const cases = [
    [2, ['m448', 'm449']],
    ['3', ['m447', 'm448', 'm449']],
    [undefined, 400], [0, 400], ['0', 400], [-2, 400], ['-2', 400], [2.5, 400], ['2.5', 400], ['abc', 400],
    [null, 400], [Infinity, 400], [{}, 400], [1000, 450],
  ];
  for (const [limit, want] of cases) {
    const got = await call('history', { chat: '@bob', limit });
    if (typeof want === 'number') {
      assert.equal(got.length, want, `limit ${String(limit)}`);
      assert.equal(got.at(-1).text, 'm449', `limit ${String(limit)} ends with the newest`);
    } else {
      assert.deepEqual(got.map((r) => r.text), want, `limit ${String(limit)}`);
    }
  }
  assert.deepEqual(await call('history', { chat: '@nobody' }), []);
  assert.deepEqual(await call('history', { chat: '__proto__' }), []);
});

test('historyLimit reads only decimal integers above 0', () => {
  for (const [v, n] of [[1, 1], ['12', 12], [' 7 ', 7], [-1, 400], ['-1', 400], ['1e3', 400], [1e21, 400], [true, 400]]) {
    assert.equal(historyLimit(v), n, String(v));
  }
});

test('cuts to a number of units never leave half of a surrogate pair', () => {
  const cases = [
    ['abc', 5, 'abc'],
    ['abcdef', 3, 'abc'],
    [`ab😀`, 3, 'ab'],
    [`ab😀`, 4, `ab😀`],
    [`a😀b`, 3, `a😀`],
  ];
  for (const [text, n, want] of cases) assert.equal(cutUnits(text, n), want, `${text} at ${n}`);
});

test('send: texts are cut to 4000 units without splitting an emoji; the draft goes', async () => {
  const { engine, call, opened } = await setup();
  await engine.setMeta('@bob', { draft: 'недописанное', pin: true });
  const text = `${'а'.repeat(3999)}😀хвост`;
  const { msg, errors } = await call('send', { chat: '@bob', text });
  assert.deepEqual(errors, {});
  assert.equal(msg.text, 'а'.repeat(3999), 'the emoji across the cut is dropped whole');
  assert.equal(opened()[0].payload.t, msg.text);
  assert.deepEqual({ ...engine.meta['@bob'] }, { pin: true });
  const whole = `${'б'.repeat(3998)}😀x`;
  assert.equal((await call('send', { chat: '@bob', text: whole })).msg.text, `${'б'.repeat(3998)}😀`);
});

test('send refuses a blank text without a file, and a missing forwarded message', async () => {
  const { engine, call, server } = await setup();
  await engine.setMeta('@bob', { draft: 'держится' });
  for (const text of ['   ', '', undefined, '\n\t']) {
    assert.equal(await failure(call('send', { chat: '@bob', text })), EMPTY_MESSAGE);
  }
  assert.equal(await failure(call('send', { chat: '@bob', fw: { chat: '@carol', id: 'nope' } })), MESSAGE_NOT_FOUND);
  assert.deepEqual(server.sent, []);
  assert.equal(engine.meta['@bob'].draft, 'держится');
});

test('a failed direct send fails the action with its user text and keeps the draft', async () => {
  const { engine, call } = await setup();
  await engine.setMeta('@zed', { draft: 'для zed' });
  assert.equal(await failure(call('send', { chat: '@zed', text: 'hi' })), NO_USER);
  assert.equal(engine.meta['@zed'].draft, 'для zed');
});

test('send with a file: the blanks are its caption and only valid extras are passed', async () => {
  const { engine, call } = await setup();
  const uploads = [];
  engine.upload = async (bytes, name, mime, extra) => {
    uploads.push({ bytes: [...bytes], name, mime, extra });
    return { b: 'blob', n: name, m: mime, s: bytes.length, ...extra };
  };
  const data = b64encode(utf8Encode('hi'));
  const cases = [
    [{ data }, 'файл', '', undefined],
    [{ data, name: 'a.jpg', mime: 'image/jpeg', w: 10.4, h: '0', th: 'data:image/png;base64,AA' }, 'a.jpg', 'image/jpeg', { w: 10 }],
    [{ data, dur: '3.5', vm: true, stk: 0, gif: 'y', th: 'data:image/jpeg;base64,AA', w: -1, h: '7.6' }, 'файл', '',
      { d: 3.5, vm: 1, gif: 1, th: 'data:image/jpeg;base64,AA', h: 8 }],
    [{ data, th: `data:image/jpeg;base64,${'A'.repeat(24000)}` }, 'файл', '', undefined],
  ];
  for (const [file, name, mime, extra] of cases) {
    uploads.length = 0;
    const { msg } = await call('send', { chat: '@bob', text: '   ', file });
    assert.deepEqual(uploads, [{ bytes: [104, 105], name, mime, extra }], JSON.stringify(file).slice(0, 80));
    assert.equal(msg.text, '   ');
    assert.equal(msg.f.b, 'blob');
  }
});

test('a reply quotes the message preview; a system line or a missing id gives no quote', async () => {
  const { engine, call, opened } = await setup();
  const asked = put(engine, '@bob', 'bob', 'вопрос\nв две строки', 10);
  const sys = put(engine, '@bob', '', 'bob вошёл', 11, { sys: true });
  const long = put(engine, '@bob', 'bob', `${'д'.repeat(59)}😀 и дальше`, 12);
  const cases = [
    [long.id, { id: long.id, from: 'bob', text: 'д'.repeat(59) }],
    [asked.id, { id: asked.id, from: 'bob', text: 'вопрос\nв две строки' }],
    [sys.id, undefined],
    ['missing', undefined],
  ];
  for (const [re, quote] of cases) {
    const { msg } = await call('send', { chat: '@bob', text: 'ответ', re });
    assert.deepEqual(msg.re, quote, re);
    assert.deepEqual(opened().at(-1).payload.re, quote, re);
  }
});

test('forwarding a forwarded message keeps the first author and the same blob', async () => {
  const { engine, call, opened } = await setup();
  const f = { b: 'blob1', n: 'doc.pdf', m: 'application/pdf', s: 3 };
  const first = put(engine, '@carol', 'carol', 'смотри', 10, { fw: 'dave', f });
  const plain = put(engine, '@carol', 'carol', 'своё', 11);
  const a = await call('send', { chat: '@bob', text: 'не это', fw: { chat: '@carol', id: first.id } });
  assert.deepEqual([a.msg.text, a.msg.fw, a.msg.f], ['смотри', 'dave', f]);
  const b = await call('send', { chat: '@bob', text: '', fw: { chat: '@carol', id: plain.id } });
  assert.deepEqual([b.msg.text, b.msg.fw], ['своё', 'carol']);
  assert.deepEqual(opened().map((o) => o.payload.fw), ['dave', 'carol']);
});

test('group sends return per-member failures as texts and never fail', async () => {
  const { engine, call } = await setup();
  const g = addGroup(engine, 'Друзья', ['bob', 'zed', ME]);
  const { msg, errors } = await call('send', { chat: g, text: 'всем' });
  assert.equal(msg.st, 'sent');
  assert.deepEqual({ ...errors }, { zed: NO_USER });
  const reacted = await call('react', { chat: g, id: msg.id, emoji: '👍' });
  assert.deepEqual({ ...reacted.errors }, { zed: NO_USER });
});

test('edit: own messages only, cut to 4000, an empty text allowed', async () => {
  const { engine, call, opened } = await setup();
  const own = put(engine, '@bob', ME, 'было', 10);
  const theirs = put(engine, '@bob', 'bob', 'чужое', 11);
  assert.equal(await failure(call('edit', { chat: '@bob', id: theirs.id, text: 'x' })), EDIT_OWN_ONLY);
  await call('edit', { chat: '@bob', id: own.id, text: `${'x'.repeat(3999)}😀` });
  assert.equal(own.text, 'x'.repeat(3999));
  assert.deepEqual(await call('edit', { chat: '@bob', id: own.id, text: '' }), { errors: {} });
  assert.deepEqual([own.text, own.ed], ['', true]);
  assert.deepEqual(opened().map((o) => o.payload.k), ['edit', 'edit']);
});

test('delete: for everyone unless everyone is false, and only the own message goes to others', async () => {
  const cases = [
    ['own, default', ME, undefined, 1],
    ['own, everyone false', ME, false, 0],
    ['own, everyone 0 still true', ME, 0, 1],
    ['theirs', 'bob', true, 0],
  ];
  for (const [name, from, everyone, told] of cases) {
    const { engine, server, call } = await setup();
    const rec = put(engine, '@bob', from, 'x', 10);
    assert.deepEqual(await call('delete', { chat: '@bob', id: rec.id, everyone }), { errors: {} }, name);
    assert.equal(engine.history['@bob'].length, 0, name);
    assert.equal(server.sent.length, told, name);
  }
});

test('react keeps the first 8 code points and an empty emoji removes the own reaction', async () => {
  const { engine, call, opened } = await setup();
  const rec = put(engine, '@bob', 'bob', 'x', 10);
  const ten = '😀😁😂🤣😃😄😅😆😉😊';
  await call('react', { chat: '@bob', id: rec.id, emoji: ten });
  assert.equal(rec.rx[ME], [...ten].slice(0, 8).join(''));
  await call('react', { chat: '@bob', id: rec.id, emoji: '' });
  assert.equal(rec.rx, undefined);
  assert.deepEqual(opened().map((o) => o.payload.e), [[...ten].slice(0, 8).join(''), '']);
});

test('a reaction a member did not get is logged with the errors as JSON', async () => {
  const { engine, call, lines } = await setup();
  const g = addGroup(engine, 'Друзья', ['bob', 'zed', ME]);
  const rec = put(engine, g, 'bob', 'x', 10);
  await call('react', { chat: g, id: rec.id, emoji: '👍' });
  assert.deepEqual(lines, [`${REACTION_NOT_DELIVERED}{"zed":"${NO_USER}"}`]);
});

test('mark_read reads the chat, sends a receipt and clears the marked-unread flag', async () => {
  const { engine, call, opened } = await setup();
  const a = put(engine, '@bob', 'bob', 'a', 10);
  const b = put(engine, '@bob', 'bob', 'b', 11);
  await engine.setMeta('@bob', { mu: true, pin: true });
  assert.deepEqual(await call('mark_read', { chat: '@bob' }), {});
  assert.equal(engine.unread('@bob'), 0);
  assert.deepEqual({ ...engine.meta['@bob'] }, { pin: true });
  assert.deepEqual(opened()[0].payload, { k: 'rcpt', ids: [a.id, b.id] });
});

test('clear_chat empties the history here only: flags stay, nothing is sent, the chat stays listed', async () => {
  const { engine, server, call, platform } = await setup();
  put(engine, '@bob', 'bob', 'a', 10);
  await engine.setMeta('@bob', { pin: true });
  assert.deepEqual(await call('clear_chat', { chat: '@bob' }), {});
  assert.deepEqual(engine.history['@bob'], []);
  assert.deepEqual({ ...engine.meta['@bob'] }, { pin: true });
  assert.deepEqual(server.requests, []);
  assert.deepEqual(JSON.parse(platform.files.get('alice/vault.json')).plain.history['@bob'], []);
  assert.ok((await call('chats', {})).some((r) => r.key === '@bob'));
});

test('meta: only the five flags, mute times checked against now, drafts cut', async () => {
  const now = unixNow();
  const cases = [
    [{ mute: now - 10 }, {}],
    [{ mute: String(now + 600) }, { mute: now + 600 }],
    [{ mute: now + 600 }, { mute: now + 600 }],
    [{ mute: 'soon' }, {}],
    [{ mute: true }, { mute: true }],
    [{ pin: true, arch: true, mu: true, gone: true, other: 1 }, { pin: true, arch: true, mu: true }],
    [{ draft: 42 }, { draft: '42' }],
    [{ draft: `${'d'.repeat(3999)}😀` }, { draft: 'd'.repeat(3999) }],
    [{ draft: '' }, {}],
  ];
  for (const [body, want] of cases) {
    const { engine, call } = await setup();
    assert.deepEqual(await call('meta', { chat: '@bob', ...body }), {});
    assert.deepEqual({ ...engine.meta['@bob'] }, want, JSON.stringify(body).slice(0, 60));
  }
  const { engine, call } = await setup();
  put(engine, '@bob', 'bob', 'x', 1);
  await call('meta', { chat: '@bob', mute: now + 600 });
  const [row] = (await call('chats', {})).filter((r) => r.key === '@bob');
  assert.deepEqual([row.mute, row.mute_until], [true, now + 600]);
});

test('typing forwards at most one notice every 2.5 s across all chats, without waiting', async () => {
  const { engine, ctl, call, written, lines } = await setup();
  put(engine, '@carol', 'carol', 'x', 1);
  assert.deepEqual(await call('typing', { chat: '@bob' }), {});
  assert.deepEqual(await call('typing', { chat: '@carol' }), {});
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(written.map((m) => m.to), ['bob']);
  // 2.6 s later, by the controller's record of its last notice.
  ctl.typed -= 2600;
  await call('typing', { chat: '@carol' });
  ctl.typed -= 2600;
  engine.typing = async () => {
    throw new Error('connection closed');
  };
  assert.deepEqual(await call('typing', { chat: '@bob' }), {});
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(written.map((m) => m.to), ['bob', 'carol']);
  assert.deepEqual(lines, []);
});

test('search: capitals find small Cyrillic letters in texts and file names; system lines and short queries find nothing', async () => {
  const { engine, call } = await setup();
  const g = addGroup(engine, 'Клуб');
  put(engine, '@bob', 'bob', 'Встреча в пятницу', 10);
  put(engine, '@carol', 'carol', '', 20, { f: { b: 'x', n: 'отчёт_встреча.pdf', m: 'application/pdf', s: 1 } });
  put(engine, g, '', 'встреча отменена', 30, { sys: true });
  put(engine, g, ME, 'после встречи', 40);
  const hits = await call('search', { q: '  ВСТРЕЧ ' });
  assert.deepEqual(hits.map((h) => [h.chat, h.name, h.from, h.ts]), [
    [g, 'Клуб', ME, 40], ['@carol', 'carol', 'carol', 20], ['@bob', 'bob', 'bob', 10],
  ]);
  assert.equal(hits[1].text, '📎 отчёт_встреча.pdf');
  for (const q of ['в', ' В ', '', undefined, 'ы']) assert.deepEqual(await call('search', { q }), [], String(q));
  assert.equal((await call('search', { q: 'ПЯТНИЦ' })).length, 1);
});

test('search returns the 60 newest hits, ties in chat and message order', async () => {
  const { engine, call } = await setup();
  for (let i = 0; i < 70; i++) put(engine, '@bob', 'bob', `слово ${i}`, 1000 + Math.floor(i / 2));
  put(engine, '@carol', 'carol', 'слово c', 1034);
  const hits = await call('search', { q: 'СЛОВО' });
  assert.equal(hits.length, 60);
  assert.deepEqual(hits.slice(0, 3).map((h) => h.text), ['слово 68', 'слово 69', 'слово c']);
});

test('trust pins the contact\'s new key and replays the messages held for it', async () => {
  const { engine, server, call } = await setup();
  engine.pins.bob = { sign_pub: Identity.generate().signPubB64(), spk: {} };
  const bob = server.peers.get('bob');
  const frame = (id, t) => ({ t: 'msg', id, from: 'bob', env: sealEnvelope(bob, 'bob', ME, engine.identity.spkPublic(), null, { k: 'm', id, t }, 1000) });
  await engine.receive(frame('h1', 'первое'));
  await engine.receive(frame('h2', 'второе'));
  assert.equal(engine.history['@bob'], undefined);
  assert.equal(engine.held.get('bob').length, 2);
  assert.deepEqual(await call('trust', { name: 'bob' }), {});
  assert.deepEqual(engine.history['@bob'].map((r) => r.text), ['первое', 'второе']);
  assert.equal(engine.pins.bob.sign_pub, bob.signPubB64());
  assert.equal(engine.held.has('bob'), false);
});

test('search hits are the first 60 of a stable newest-first sort of every match', async () => {
  const { engine, call } = await setup();
  const order = [];
  for (const [c, chat] of ['@bob', '@carol', '@dave'].entries()) {
    for (let i = 0; i < 40; i++) {
      const rec = put(engine, chat, 'bob', `Ёлка ${c}.${i}`, 100 + ((i * 7 + c * 3) % 11));
      order.push(rec);
    }
  }
  const want = [...order].sort((a, b) => b.ts - a.ts).slice(0, 60).map((r) => r.id);
  assert.deepEqual((await call('search', { q: 'ёЛКА' })).map((h) => h.id), want);
});
