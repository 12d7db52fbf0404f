import '../support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EDIT_OWN_ONLY, OUTBOX_LIMIT, Route } from '../../src/app/engine_sending.js';
import { KeyChanged, ServerError } from '../../src/core/errors.js';
import { dict } from '../../src/core/history.js';
import { Identity } from '../../src/core/identity.js';
import { engineOnFakeServer, FakeServer } from '../support/fake_server.js';

const ME = 'alice';
const GID = '0123456789abcdef';

async function setup(names = ['bob', 'carol', 'dave']) {
  const s = await engineOnFakeServer(ME, names);
  const { engine, server, platform } = s;
  const replayed = [];
  engine.held = new Map();
  engine.replayHeld = async (user) => {
    for (const frame of engine.held.get(user) ?? []) replayed.push(frame);
    engine.held.delete(user);
  };
  const opened = () => server.opened(ME, engine.identity.signPubB64());
  const stored = async () => {
    await engine.save();
    return JSON.parse(platform.files.get(`${ME}/vault.json`)).plain;
  };
  return { ...s, replayed, opened, stored };
}

function addGroup(engine, members, extra = {}) {
  engine.groups[GID] = { name: 'Друзья', owner: ME, members: [...members].sort(), ...extra };
  return `#${GID}`;
}

test('a message to the saved-messages chat is stored as sent and nothing reaches the server', async () => {
  const { engine, server } = await setup();
  const [rec, errors] = await engine.sendMessage('@alice', 'заметка');
  assert.equal(rec.st, 'sent');
  assert.equal(engine.history['@alice'][0], rec);
  assert.deepEqual(errors, dict());
  assert.deepEqual(server.requests, []);
  assert.deepEqual(engine.outbox, []);
});

test('a direct message goes out sealed for the recipient after lookup, prekey and send', async () => {
  const { engine, server, opened, stored } = await setup();
  const re = { id: 'aa', from: 'bob', text: 'вопрос' };
  const [rec, errors] = await engine.sendMessage('@bob', 'привет', { re, fw: 'carol' });
  assert.deepEqual(errors, dict());
  assert.deepEqual(server.kinds(), ['lookup bob', 'opk bob', 'send bob']);
  assert.match(rec.id, /^[0-9a-f]{12}$/);
  assert.deepEqual([rec.from, rec.text, rec.st, rec.rd, rec.re, rec.fw], [ME, 'привет', 'sent', true, re, 'carol']);
  const [got] = opened();
  assert.equal(got.sender, ME);
  assert.deepEqual(got.payload, { k: 'm', id: rec.id, t: 'привет', re, fw: 'carol' });
  assert.notEqual(server.sent[0].env.opk, null, 'the one-time prekey handed out is used');
  const file = await stored();
  assert.equal(file.history['@bob'][0].id, rec.id);
  assert.equal(file.pins.bob.sign_pub, server.peers.get('bob').signPubB64(), 'the first lookup pins the key');
});

test('a direct message while offline waits in the outbox, then is sealed afresh at the flush', async () => {
  const { engine, server, events, opened, stored } = await setup();
  engine.offline = true;
  const [rec, errors] = await engine.sendMessage('@bob', 'позже');
  assert.deepEqual(errors, dict());
  assert.equal(rec.st, 'wait');
  assert.deepEqual(server.requests, [], 'offline: the server is not tried');
  let file = await stored();
  assert.deepEqual(file.outbox.map((i) => [i.to, i.p.id, typeof i.ts]), [['bob', rec.id, 'number']]);
  assert.equal(file.history['@bob'][0].st, 'wait');

  engine.offline = false;
  assert.equal(await engine.flushOutbox(), 1);
  assert.deepEqual(server.kinds(), ['lookup bob', 'opk bob', 'send bob']);
  assert.deepEqual(opened().map((o) => o.payload), [{ k: 'm', id: rec.id, t: 'позже' }]);
  assert.equal(rec.st, 'sent');
  assert.deepEqual(events, [{ ev: 'chats' }]);
  file = await stored();
  assert.deepEqual(file.outbox, []);
  assert.equal(file.history['@bob'][0].st, 'sent');
});

test('a send cut off by the network is queued, and the flush seals it again with a new prekey', async () => {
  const { engine, server, opened } = await setup();
  const realHandle = server.handle.bind(server);
  let attempts = 0;
  server.handle = async (msg) => {
    if (msg.t === 'send' && attempts++ === 0) {
      server.firstEnv = msg.env;
      server.requests.push(msg);
      throw new ServerError('timeout');
    }
    return realHandle(msg);
  };
  const [rec] = await engine.sendMessage('@bob', 'ещё раз');
  assert.equal(rec.st, 'wait');
  assert.equal(engine.outbox.length, 1);
  assert.equal(await engine.flushOutbox(), 1);
  assert.deepEqual(server.kinds(), ['lookup bob', 'opk bob', 'send bob', 'lookup bob', 'opk bob', 'send bob']);
  const env = server.sent[0].env;
  assert.notEqual(env.opk, server.firstEnv.opk, 'a new one-time prekey');
  assert.notEqual(env.eph, server.firstEnv.eph, 'a new ephemeral key');
  assert.notEqual(env.nonce, server.firstEnv.nonce);
  assert.equal(opened()[0].payload.id, rec.id);
  assert.equal(rec.st, 'sent');
});

test('a group message queued for three members stays "wait" until the last is sent, across flushes', async () => {
  const { engine, server, events, opened } = await setup();
  const chat = addGroup(engine, [ME, 'bob', 'carol', 'dave']);
  engine.offline = true;
  const [rec, errors] = await engine.sendMessage(chat, 'всем');
  assert.deepEqual(errors, dict());
  assert.equal(rec.st, 'wait');
  assert.deepEqual(engine.outbox.map((i) => i.to), ['bob', 'carol', 'dave']);
  for (const item of engine.outbox) {
    assert.equal(item.p.id, rec.id);
    assert.deepEqual(item.p.g, { id: GID, name: 'Друзья', owner: ME, members: [ME, 'bob', 'carol', 'dave'].sort() });
  }

  engine.offline = false;
  server.down = new Set(['carol', 'dave']);
  assert.equal(await engine.flushOutbox(), 1);
  assert.equal(rec.st, 'wait');
  assert.deepEqual(engine.outbox.map((i) => i.to), ['carol', 'dave']);

  server.down = new Set(['dave']);
  assert.equal(await engine.flushOutbox(), 1);
  assert.equal(rec.st, 'wait');

  server.down = new Set();
  assert.equal(await engine.flushOutbox(), 1);
  assert.equal(rec.st, 'sent');
  assert.deepEqual(engine.outbox, []);
  assert.deepEqual(events, [{ ev: 'chats' }, { ev: 'chats' }, { ev: 'chats' }]);
  const got = opened();
  assert.deepEqual(got.map((o) => o.to), ['bob', 'carol', 'dave']);
  for (const o of got) assert.deepEqual([o.payload.k, o.payload.id, o.payload.t, o.payload.g.id], ['gm', rec.id, 'всем', GID]);
});

test('a flush with nothing sent changes nothing; items appended during a flush stay', async () => {
  const { engine, server, events } = await setup();
  assert.equal(await engine.flushOutbox(), 0, 'empty outbox');
  engine.offline = true;
  await engine.sendPayload('bob', { k: 'm', id: 'a1', t: '1' });
  await engine.sendPayload('zed', { k: 'm', id: 'a2', t: '2' });
  engine.offline = false;
  server.down = new Set(['bob']);
  assert.equal(await engine.flushOutbox(), 0, 'a network failure and an unknown user');
  assert.deepEqual(engine.outbox.map((i) => i.p.id), ['a1', 'a2']);
  assert.deepEqual(events, []);

  server.down = new Set();
  const realHandle = server.handle.bind(server);
  server.handle = async (msg) => {
    if (msg.t === 'send' && msg.to === 'bob') {
      engine.offline = true;
      await engine.sendPayload('carol', { k: 'm', id: 'a3', t: '3' });
      engine.offline = false;
    }
    return realHandle(msg);
  };
  assert.equal(await engine.flushOutbox(), 1);
  assert.deepEqual(engine.outbox.map((i) => i.p.id), ['a2', 'a3'], 'the unknown user stays; the new item too');
});

test('the 2001st queued item pushes out the oldest, and the cut outbox is saved', async () => {
  const { engine, stored } = await setup();
  for (let i = 0; i < OUTBOX_LIMIT; i++) engine.outbox.push({ to: 'bob', p: { k: 'rcpt', ids: [String(i)] }, ts: 1 });
  engine.offline = true;
  assert.equal(await engine.sendPayload('bob', { k: 'rcpt', ids: ['new'] }), Route.QUEUE);
  assert.equal(engine.outbox.length, OUTBOX_LIMIT);
  assert.deepEqual(engine.outbox[0].p.ids, ['1']);
  assert.deepEqual(engine.outbox.at(-1).p.ids, ['new']);
  const file = await stored();
  assert.equal(file.outbox.length, 2000);
  assert.deepEqual(file.outbox[0].p.ids, ['1']);
});

test('without queueing a send the server cannot take fails "offline"; other failures are never queued', async () => {
  const { engine, server } = await setup();
  engine.offline = true;
  await assert.rejects(engine.sendPayload('bob', { k: 'm', id: 'x' }, false), (e) => e instanceof ServerError && e.code === 'offline');
  engine.offline = false;
  engine.conn.close();
  await assert.rejects(engine.sendPayload('bob', { k: 'm', id: 'x' }, false), (e) => e.code === 'offline');
  assert.deepEqual(server.requests, [], 'no connection: the server is not tried');
  engine.conn = { closed: false, close() {} };
  for (const code of ['unknown_user', 'queue_full', 'muted', 'rate_limited']) {
    server.handle = async (msg) => {
      if (msg.t === 'send') throw new ServerError(code);
      return FakeServer.prototype.handle.call(server, msg);
    };
    await assert.rejects(engine.sendPayload('bob', { k: 'm', id: 'x' }), (e) => e.code === code);
  }
  assert.deepEqual(engine.outbox, []);
});

test('a changed signing key fails with KeyChanged and stores nothing; trusting it pins it and replays', async () => {
  const { engine, server, engine: { history }, replayed, opened, stored } = await setup();
  await engine.sendMessage('@bob', 'первое');
  const oldPub = engine.pins.bob.sign_pub;
  server.peers.set('bob', Identity.generate());
  server.sent = [];

  await assert.rejects(engine.sendMessage('@bob', 'второе'), (e) => e instanceof KeyChanged && e.user === 'bob');
  assert.equal(history['@bob'].length, 1, 'nothing stored');
  assert.deepEqual(engine.outbox, [], 'nothing queued');
  assert.equal(engine.pins.bob.sign_pub, oldPub, 'the pin stays');

  engine.held.set('bob', [{ t: 'msg', id: 1 }, { t: 'msg', id: 2 }]);
  const keys = await engine.acceptNewKey('bob');
  assert.equal(keys.sign_pub, server.peers.get('bob').signPubB64());
  assert.equal((await stored()).pins.bob.sign_pub, keys.sign_pub, 'the new key is pinned and saved');
  assert.deepEqual(replayed.map((f) => f.id), [1, 2], 'held messages replayed in arrival order');
  assert.equal(engine.held.has('bob'), false);

  const [rec] = await engine.sendMessage('@bob', 'третье');
  assert.equal(rec.st, 'sent');
  assert.deepEqual(opened().map((o) => o.payload.t), ['третье']);
});

test('trusting fails with the lookup, keeps the messages held and the pin forgotten', async () => {
  const { engine, server, replayed } = await setup();
  await engine.keysOf('bob');
  engine.held.set('bob', [{ t: 'msg', id: 1 }]);
  server.down = new Set(['bob']);
  await assert.rejects(engine.acceptNewKey('bob'), (e) => e.code === 'disconnected');
  assert.equal(engine.pins.bob, undefined);
  assert.equal(engine.held.get('bob').length, 1);
  assert.deepEqual(replayed, []);
  server.down = new Set();
  server.peers.set('bob', Identity.generate());
  assert.equal((await engine.keysOf('bob')).sign_pub, server.peers.get('bob').signPubB64(), 'whatever the server now gives');
});

test('a changed key of one group member is that member\'s error; the others still get the message', async () => {
  const { engine, server, opened } = await setup();
  const chat = addGroup(engine, [ME, 'bob', 'carol', 'dave'], { look: {} });
  await engine.keysOf('carol');
  server.peers.set('carol', Identity.generate());
  const [rec, errors] = await engine.sendMessage(chat, 'группа');
  assert.deepEqual(Object.keys(errors), ['carol']);
  assert.ok(errors.carol instanceof KeyChanged);
  assert.equal(Object.getPrototypeOf(errors), null);
  assert.equal(rec.st, 'sent');
  assert.deepEqual(opened().map((o) => o.to), ['bob', 'dave']);
  assert.equal('look' in opened()[0].payload.g, false, 'an empty look is left out');
});

test('the group payload carries a look that holds something', async () => {
  const { engine, opened } = await setup();
  const chat = addGroup(engine, [ME, 'bob'], { look: { c: '#aabbcc' } });
  await engine.sendMessage(chat, 'цвет');
  assert.deepEqual(opened()[0].payload.g.look, { c: '#aabbcc' });
});

test('pins are taken on first use and the signed prekey follows the server', async () => {
  const { engine, server, platform } = await setup();
  const bob = server.peers.get('bob');
  const first = await engine.keysOf('bob');
  assert.deepEqual(first, { sign_pub: bob.signPubB64(), spk: bob.spkPublic() });
  const writes = platform.writes.length;
  await engine.keysOf('bob');
  assert.equal(platform.writes.length, writes, 'unchanged keys: no save');
  bob.rotateSpk();
  const next = await engine.keysOf('bob');
  assert.equal(next.spk.id, 2);
  assert.deepEqual(engine.pins.bob.spk, bob.spkPublic());
  assert.equal(platform.writes.length, writes + 1);
});

test('a signed prekey that does not verify fails "bad_spk_signature" and pins nothing', async () => {
  const { engine, server } = await setup();
  const bob = server.peers.get('bob');
  const spk = { ...bob.spkPublic(), id: 7 };
  server.answer = { t: 'keys', user: 'bob', sign_pub: bob.signPubB64(), spk };
  await assert.rejects(engine.keysOf('bob'), (e) => e instanceof ServerError && e.code === 'bad_spk_signature');
  assert.equal(engine.pins.bob, undefined);
  server.answer = { t: 'keys', user: 'bob', sign_pub: bob.signPubB64(), spk: null };
  await assert.rejects(engine.keysOf('bob'), (e) => e.code === 'bad_spk_signature');
});

test('a lookup answered out of turn closes the connection and fails "disconnected"', async () => {
  const cases = [
    [{ t: 'opk', opk: null }, 'opk'],
    [{ t: 'keys', user: 'carol', sign_pub: 'AAAA', spk: {} }, 'keys'],
    [{ t: 'keys', user: 'bob', spk: {} }, 'keys'],
    [{ t: 'x\r\ny' }, 'x  y'],
    [{ code: 1 }, 'undefined'],
  ];
  for (const [reply, shown] of cases) {
    const { engine, server, logs } = await setup();
    server.answer = reply;
    const conn = engine.conn;
    await assert.rejects(engine.keysOf('bob'), (e) => e instanceof ServerError && e.code === 'disconnected');
    assert.equal(conn.closed, true, shown);
    assert.deepEqual(logs, [`неожиданный ответ на lookup bob: ${shown}`]);
    assert.equal(engine.pins.bob, undefined);
  }
});

test('edits go to the chat and change the own message only after delivery', async () => {
  const { engine, server, opened } = await setup();
  const [rec] = await engine.sendMessage('@bob', 'было');
  engine.addHistory('@bob', 'bob', 'чужое', 5, { id: 'b1' });
  await assert.rejects(engine.editMessage('@bob', 'b1', 'x'), { message: EDIT_OWN_ONLY });
  await assert.rejects(engine.editMessage('@bob', 'nope', 'x'), { message: EDIT_OWN_ONLY });

  assert.deepEqual(await engine.editMessage('@bob', rec.id, 'стало'), dict());
  assert.deepEqual([rec.text, rec.ed], ['стало', true]);
  assert.deepEqual(opened()[1].payload, { k: 'edit', id: rec.id, t: 'стало' });

  server.peers.set('bob', Identity.generate());
  await assert.rejects(engine.editMessage('@bob', rec.id, 'снова'), KeyChanged);
  assert.equal(rec.text, 'стало', 'a failed delivery leaves the text');
});

test('deleting for everyone removes the own message and its quotes; otherwise only here', async () => {
  const { engine, server, opened, stored } = await setup();
  const [mine] = await engine.sendMessage('@bob', 'моё');
  engine.addHistory('@bob', 'bob', 'ответ', 5, { id: 'b1', re: { id: mine.id, from: ME, text: 'моё' } });
  engine.addHistory('@bob', 'bob', 'чужое', 6, { id: 'b2' });
  engine.addHistory('@bob', ME, 'цитата', 7, { id: 'a2', re: { id: 'b2', from: 'bob', text: 'чужое' } });
  server.sent = [];

  assert.deepEqual(await engine.deleteMessage('@bob', 'nope'), dict());
  assert.deepEqual(await engine.deleteMessage('@bob', 'b2'), dict(), 'someone else\'s: here only');
  assert.deepEqual(server.sent, []);
  assert.equal(engine.find('@bob', 'a2').re.id, 'b2', 'a local deletion keeps quotes of it');

  await engine.deleteMessage('@bob', mine.id);
  assert.deepEqual(opened().map((o) => o.payload), [{ k: 'del', id: mine.id }]);
  assert.equal(engine.find('@bob', mine.id), undefined);
  assert.equal('re' in engine.find('@bob', 'b1'), false, 'the quote of it is dropped');

  await engine.deleteMessage('@bob', 'a2', false);
  assert.equal(server.sent.length, 1, 'only for this device: nothing sent');
  assert.deepEqual((await stored()).history['@bob'].map((r) => r.id), ['b1']);

  const [kept] = await engine.sendMessage('@bob', 'останется');
  server.peers.set('bob', Identity.generate());
  await assert.rejects(engine.deleteMessage('@bob', kept.id), KeyChanged);
  assert.equal(engine.find('@bob', kept.id), kept, 'a failed delivery leaves the message');
});

test('deleting a chat tells a direct partner, then leaves only {gone: true}', async () => {
  const { engine, server, opened, stored } = await setup();
  engine.addHistory('@bob', 'bob', 'привет', 5);
  engine.meta['@bob'] = { pin: true };
  assert.deepEqual(await engine.deleteChat('@bob'), dict());
  assert.deepEqual(opened().map((o) => o.payload), [{ k: 'chatdel' }]);
  const file = await stored();
  assert.equal(file.history['@bob'], undefined);
  assert.deepEqual(file.meta['@bob'], { gone: true });

  const chat = addGroup(engine, [ME, 'bob']);
  engine.addHistory(chat, 'bob', 'в группе', 5);
  engine.addHistory('@alice', ME, 'себе', 5);
  engine.addHistory('@carol', 'carol', 'тут', 5);
  server.sent = [];
  for (const [c, everyone] of [[chat, true], ['@alice', true], ['@carol', false]]) {
    assert.deepEqual(await engine.deleteChat(c, everyone), dict());
    assert.deepEqual(engine.meta[c], { gone: true });
    assert.equal(engine.history[c], undefined);
  }
  assert.deepEqual(server.sent, []);
  assert.ok(engine.groups[GID], 'the group stays known');

  engine.addHistory('@dave', 'dave', 'x', 5);
  server.down = new Set(['dave']);
  engine.offline = false;
  server.handle = async () => {
    throw new ServerError('muted');
  };
  await assert.rejects(engine.deleteChat('@dave'), (e) => e.code === 'muted');
  assert.equal(engine.history['@dave'].length, 1, 'a failed delivery leaves the chat');
});

test('reacting twice with the same emoji removes the reaction and sends an empty one', async () => {
  const { engine, server, opened, stored } = await setup();
  engine.addHistory('@bob', 'bob', 'смешно', 5, { id: 'b1' });
  const rec = engine.find('@bob', 'b1');
  rec.rx = { bob: '❤️' };
  assert.deepEqual(await engine.react('@bob', 'b1', '👍'), dict());
  assert.deepEqual({ ...rec.rx }, { bob: '❤️', alice: '👍' });
  await engine.react('@bob', 'b1', '😂');
  assert.equal(rec.rx.alice, '😂', 'another emoji replaces it');
  await engine.react('@bob', 'b1', '😂');
  assert.deepEqual({ ...rec.rx }, { bob: '❤️' });
  assert.deepEqual(opened().map((o) => o.payload.e), ['👍', '😂', '']);
  assert.deepEqual(opened()[0].payload, { k: 'react', id: 'b1', e: '👍' });

  delete rec.rx;
  await engine.react('@bob', 'b1', '👍');
  await engine.react('@bob', 'b1', '');
  assert.equal('rx' in rec, false, 'an emptied reaction map is not stored');
  assert.equal(opened().at(-1).payload.e, '');

  assert.deepEqual(await engine.react('@bob', 'nope', '👍'), dict());
  server.peers.set('bob', Identity.generate());
  await assert.rejects(engine.react('@bob', 'b1', '🔥'), KeyChanged);
  assert.equal((await stored()).history['@bob'][0].rx.alice, '🔥', 'stored even when the delivery fails');
});

test('marking 250 unread read sends one receipt with the last 200 ids', async () => {
  const { engine, server, opened, stored } = await setup();
  const ids = [];
  for (let i = 0; i < 250; i++) ids.push(engine.addHistory('@bob', 'bob', `m${i}`, i, {}, false).id);
  engine.addHistory('@bob', '', 'системная', 300, { id: 's1', sys: true }, false).rd = false;
  await engine.markRead('@bob');
  const got = opened();
  assert.equal(got.length, 1);
  assert.deepEqual(got[0].payload, { k: 'rcpt', ids: [...ids.slice(51), 's1'] });
  assert.equal(got[0].payload.ids.length, 200);
  assert.ok((await stored()).history['@bob'].every((r) => r.rd === true));

  server.requests = [];
  await engine.markRead('@bob');
  assert.deepEqual(server.requests, [], 'nothing unread: nothing sent');
});

test('receipts: none for groups or saved messages, queued when offline, dropped on other failures', async () => {
  const { engine, server } = await setup();
  const chat = addGroup(engine, [ME, 'bob']);
  engine.addHistory(chat, 'bob', 'x', 1);
  engine.addHistory('@alice', 'bob', 'x', 1);
  await engine.markRead(chat);
  await engine.markRead('@alice');
  assert.deepEqual(server.requests, []);
  assert.equal(engine.history[chat][0].rd, true);

  engine.addHistory('@bob', 'bob', 'x', 1, { id: 'b1' });
  engine.offline = true;
  await engine.markRead('@bob');
  assert.deepEqual(engine.outbox.map((i) => i.p), [{ k: 'rcpt', ids: ['b1'] }]);

  engine.offline = false;
  engine.addHistory('@zed', 'zed', 'x', 1);
  await engine.markRead('@zed');
  assert.equal(engine.history['@zed'][0].rd, true, 'an unknown user: marked read, no error');
  assert.equal(engine.outbox.length, 1);
});

test('a typing notice in a group of 50 reaches the first 30 other members, straight to the connection', async () => {
  const { engine, server } = await setup();
  const others = Array.from({ length: 49 }, (_, i) => `u${String(i).padStart(2, '0')}`);
  const members = [...others.slice(0, 10), ME, ...others.slice(10)];
  engine.groups[GID] = { name: 'g', owner: 'u00', members };
  const written = [];
  engine.conn.send = async (msg) => {
    written.push(msg);
  };
  await engine.typing(`#${GID}`);
  assert.equal(written.length, 30);
  assert.deepEqual(written.map((m) => m.to), others.slice(0, 30));
  assert.deepEqual(written[0], { t: 'eph', to: 'u00', d: { k: 'typing', chat: `#${GID}` } });
  assert.deepEqual(server.requests, [], 'outside the request channel');

  written.length = 0;
  await engine.typing('@bob');
  assert.deepEqual(written, [{ t: 'eph', to: 'bob', d: { k: 'typing', chat: '@alice' } }]);
});

test('a typing notice ends silently without a connection, for an unknown group or at a failed write', async () => {
  const { engine } = await setup();
  const written = [];
  let fails = false;
  engine.conn.send = async (msg) => {
    if (fails && written.length === 1) throw new Error('broken pipe');
    written.push(msg);
  };
  await engine.typing('#ffffffffffffffff');
  assert.deepEqual(written, []);
  addGroup(engine, [ME, 'bob', 'carol', 'dave']);
  fails = true;
  await engine.typing(`#${GID}`);
  assert.deepEqual(written.map((m) => m.to), ['bob']);
  engine.conn = null;
  await engine.typing('@bob');
  assert.equal(written.length, 1);
});

test('an unknown group fails the send; a member name from outside is an ordinary key', async () => {
  const { engine } = await setup(['__proto__', 'bob']);
  await assert.rejects(engine.sendMessage('#ffffffffffffffff', 'x'));
  const chat = addGroup(engine, [ME, '__proto__', 'bob']);
  const blocked = new ServerError('muted');
  engine.request = async () => {
    throw blocked;
  };
  const [, errors] = await engine.sendMessage(chat, 'x');
  assert.deepEqual(Object.keys(errors).sort(), ['__proto__', 'bob']);
  assert.equal(errors.__proto__, blocked);
});

test('on the fallback a contact it does not know waits in the outbox and goes out once the main server is back', async () => {
  const { engine, server, opened, stored } = await setup();
  const bob = server.peers.get('bob');
  server.peers.delete('bob');
  engine.onFallback = true;
  const [rec, errors] = await engine.sendMessage('@bob', 'через запасной');
  assert.deepEqual(errors, dict());
  assert.equal(rec.st, 'wait');
  assert.deepEqual((await stored()).outbox.map((i) => [i.to, i.p.id]), [['bob', rec.id]]);

  // Back on the main server, which knows bob.
  engine.onFallback = false;
  server.peers.set('bob', bob);
  assert.equal(await engine.flushOutbox(), 1);
  assert.equal(rec.st, 'sent');
  assert.deepEqual(opened().map((o) => o.payload.t), ['через запасной']);
  assert.deepEqual((await stored()).outbox, []);
});

test('on the main server a contact it does not know is the send\'s failure, never queued', async () => {
  const { engine, server } = await setup();
  server.peers.delete('bob');
  engine.onFallback = false;
  await assert.rejects(engine.sendPayload('bob', { k: 'm', id: 'x' }), (e) => e instanceof ServerError && e.code === 'unknown_user');
  assert.deepEqual(engine.outbox, []);
});
