import '../support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AccountEngine } from '../../src/app/account_engine.js';
import {
  GROUP_TOO_BIG, OWNER_CANNOT_LEAVE, OWNER_CANNOT_REMOVE_SELF, OWNER_ONLY, UNKNOWN_GROUP,
} from '../../src/app/engine_groups.js';
import { notGroupMemberText, refusedGroupText } from '../../src/app/engine_receiving.js';
import { unixNow } from '../../src/core/bytes.js';
import { sealEnvelope } from '../../src/core/envelope.js';
import { ServerError } from '../../src/core/errors.js';
import { engineOnFakeServer } from '../support/fake_server.js';
import { NodePeer } from '../support/node_envelope.js';

const ME = 'alice';
const GID = '0123456789abcdef';
const PICTURE = /^(?:gif|img):[A-Za-z0-9_-]{16,32}\.[A-Za-z0-9+/]{43}=$/;
let pushId = 0;

async function setup(names = ['bob', 'carol', 'dave']) {
  const s = await engineOnFakeServer(ME, names);
  const vault = () => JSON.parse(s.platform.files.get(`${ME}/vault.json`)).plain;
  // What each recipient read, in the order sent.
  const read = () => s.server.opened(ME, s.engine.identity.signPubB64()).map((o) => [o.to, o.payload]);
  const sends = () => s.server.kinds().filter((k) => k.startsWith('send '));
  return { ...s, vault, read, sends };
}

// A group of this account (the owner unless told otherwise), stored as the vault keeps it.
function addGroup(engine, members, extra = {}) {
  engine.groups[GID] = { name: 'Друзья', owner: ME, members: [...members].sort(), ...extra };
  return GID;
}

// A pushed message to this account, sealed by a peer of the fake server at the sealed time `ts`.
function push(s, from, payload, ts = unixNow()) {
  const env = sealEnvelope(s.server.peers.get(from), from, ME, s.engine.identity.spkPublic(), null, payload, ts);
  return { t: 'msg', id: `p${++pushId}`, from, env };
}

const info = (members, extra = {}) => ({ id: GID, name: 'Друзья', owner: 'bob', members, ...extra });
const others = (n) => Array.from({ length: n }, (_, i) => `m${String(i).padStart(3, '0')}`);
const lines = (engine) => (engine.history[`#${GID}`] ?? []).filter((r) => r.sys).map((r) => r.text);

test('creating a group stores it sorted and once per name, saved before the first send', async (t) => {
  const cases = [
    ['the own name and repeats among the members', ['carol', 'bob', ME, 'carol'], [ME, 'bob', 'carol']],
    ['199 other names make 200 members', others(199), [ME, ...others(199)].sort()],
  ];
  for (const [name, given, members] of cases) {
    await t.test(name, async () => {
      const s = await setup();
      let savedFirst = null;
      const handle = s.server.handle.bind(s.server);
      s.server.handle = (msg) => {
        savedFirst ??= s.vault().groups;
        return handle(msg);
      };
      const id = await s.engine.createGroup('Друзья', given);
      assert.match(id, /^[0-9a-f]{16}$/);
      const stored = { name: 'Друзья', owner: ME, members };
      assert.deepEqual({ ...s.engine.groups[id] }, stored);
      assert.deepEqual(savedFirst[id], stored, 'the save lands before anything is sent');
      const g = { id, ...stored };
      // Only bob and carol are known to the server: the other sends fail and are dropped.
      const reached = members.filter((m) => ['bob', 'carol'].includes(m));
      assert.deepEqual(s.read(), reached.map((m) => [m, { k: 'ginfo', g }]));
    });
  }
});

test('a group of more than 200 members is refused and nothing changes', async (t) => {
  await t.test('creating with 200 other names', async () => {
    const s = await setup();
    const before = s.platform.files.get(`${ME}/vault.json`);
    await assert.rejects(s.engine.createGroup('Много', others(200)), { message: GROUP_TOO_BIG });
    assert.deepEqual(Object.keys(s.engine.groups), []);
    assert.equal(s.platform.files.get(`${ME}/vault.json`), before, 'nothing stored');
    assert.deepEqual(s.server.requests, []);
  });
  await t.test('adding beyond 200 leaves the list exactly as before', async () => {
    const s = await setup();
    const members = [ME, ...others(198)];
    addGroup(s.engine, members);
    await s.engine.save();
    await assert.rejects(s.engine.groupAdd(GID, ['zed1', 'zed2']), { message: GROUP_TOO_BIG });
    assert.deepEqual(s.engine.groups[GID].members, [...members].sort());
    assert.deepEqual(s.vault().groups[GID].members, [...members].sort());
    assert.deepEqual(s.server.requests, []);
    await s.engine.groupAdd(GID, ['zed1', ME]);
    assert.equal(s.engine.groups[GID].members.length, 200, 'exactly 200 is allowed');
  });
});

test('owner changes are saved, then announced to the old and the new members', async (t) => {
  const cases = [
    ['adding announces to everyone now in the group', (e) => e.groupAdd(GID, ['dave', 'bob']),
      { members: [ME, 'bob', 'carol', 'dave'] }, ['bob', 'carol', 'dave']],
    ['removing sends the new list to the removed member too', (e) => e.groupRemove(GID, 'carol'),
      { members: [ME, 'bob'] }, ['bob', 'carol']],
    ['renaming keeps the first 60 characters', (e) => e.groupRename(GID, 'Я'.repeat(70)),
      { name: 'Я'.repeat(60) }, ['bob', 'carol']],
    ['a look is cleaned and goes along', (e) => e.groupLook(GID, { c: '#A0b0C0', x: 1 }),
      { look: { c: '#A0b0C0' } }, ['bob', 'carol']],
  ];
  for (const [name, change, changed, recipients] of cases) {
    await t.test(name, async () => {
      const s = await setup();
      addGroup(s.engine, [ME, 'bob', 'carol']);
      const errors = await change(s.engine);
      assert.deepEqual(Object.keys(errors), []);
      const stored = { name: 'Друзья', owner: ME, members: [ME, 'bob', 'carol'], ...changed };
      assert.deepEqual({ ...s.vault().groups[GID] }, stored);
      const g = { id: GID, ...stored };
      assert.deepEqual(s.read(), recipients.map((m) => [m, { k: 'ginfo', g }]));
    });
  }
});

test('a look keeps only valid fields; an empty one is stored but not carried', async (t) => {
  const cases = [
    ['bad colour, markup in the emoji, capital frame, a foreign field',
      { c: '#00gg00', e: 'a<b', fr: 'Ab', x: 'y' }, {}],
    ['six emoji of one code point each keep the first four', { e: '😀😁😂🤣😃😄' }, { e: '😀😁😂🤣' }],
    ['a built-in cover with a lower-case id stays', { cv: 'p:sea1' }, { cv: 'p:sea1' }],
    ['not an object', 'look', {}],
  ];
  for (const [name, look, kept] of cases) {
    await t.test(name, async () => {
      const s = await setup();
      addGroup(s.engine, [ME, 'bob']);
      await s.engine.groupLook(GID, look);
      assert.deepEqual(s.vault().groups[GID].look, kept);
      const [[, sent]] = s.read();
      if (Object.keys(kept).length) assert.deepEqual(sent.g.look, kept);
      else assert.equal('look' in sent.g, false, 'an empty look is left out of the group information');
    });
  }
});

// Each attempt fails with its text, and none of them touches the groups, the vault or the server.
async function assertRefused(s, attempts) {
  await s.engine.save();
  const file = s.platform.files.get(`${ME}/vault.json`);
  const groups = JSON.stringify(s.engine.groups);
  for (const [run, message] of attempts) await assert.rejects(async () => run(s.engine), { message }, String(run));
  assert.equal(JSON.stringify(s.engine.groups), groups);
  assert.equal(s.platform.files.get(`${ME}/vault.json`), file);
  assert.deepEqual(s.server.requests, []);
}

test('changes by a member who is not the owner fail and change nothing', async () => {
  const s = await setup();
  addGroup(s.engine, [ME, 'bob', 'carol'], { owner: 'bob' });
  await assertRefused(s, [
    [(e) => e.groupRename(GID, 'Новое'), OWNER_ONLY],
    [(e) => e.groupAdd(GID, ['dave']), OWNER_ONLY],
    [(e) => e.groupRemove(GID, 'carol'), OWNER_ONLY],
    [(e) => e.groupLook(GID, { c: '#000000' }), OWNER_ONLY],
    [(e) => e.ownerOnly(GID), OWNER_ONLY],
  ]);
});

test('the owner can neither remove their own name nor leave', async () => {
  const s = await setup();
  addGroup(s.engine, [ME, 'bob']);
  await assertRefused(s, [
    [(e) => e.groupRemove(GID, ME), OWNER_CANNOT_REMOVE_SELF],
    [(e) => e.groupLeave(GID), OWNER_CANNOT_LEAVE],
  ]);
});

test('a group id the vault does not hold fails before any change', async () => {
  const s = await setup();
  addGroup(s.engine, [ME, 'bob']);
  const operations = [
    (e, id) => e.groupAdd(id, ['carol']),
    (e, id) => e.groupRemove(id, 'bob'),
    (e, id) => e.groupRename(id, 'X'),
    (e, id) => e.groupLook(id, { c: '#000000' }),
    (e, id) => e.groupLeave(id),
    (e, id) => e.fanout(id, { k: 'gm', id: 'x', t: 'x' }),
    (e, id) => e.announce(id, ['bob']),
    (e, id) => e.ginfo(id),
    (e, id) => e.ownerOnly(id),
  ];
  const ids = ['fedcba9876543210', '__proto__', 'toString'];
  await assertRefused(s, ids.flatMap((id) => operations.map((op) => [(e) => op(e, id), UNKNOWN_GROUP])));
});

test('leaving tells the other members, forgets the group and keeps its history', async () => {
  const s = await setup();
  addGroup(s.engine, [ME, 'bob', 'carol', 'dave'], { owner: 'bob' });
  s.engine.addHistory(`#${GID}`, 'bob', 'привет', 1, { id: 'a1' });
  s.server.handle = ((handle) => (msg) => (msg.to === 'dave' && msg.t === 'send' ? Promise.reject(new ServerError('queue_full')) : handle(msg)))(s.server.handle.bind(s.server));
  const before = unixNow();
  const errors = await s.engine.groupLeave(GID);
  assert.deepEqual(Object.keys(errors), ['dave']);
  assert.equal(errors.dave.code, 'queue_full');
  const g = { id: GID, name: 'Друзья', owner: 'bob', members: [ME, 'bob', 'carol', 'dave'] };
  assert.deepEqual(s.sends(), ['send bob', 'send carol'], 'dave\'s send failed');
  assert.deepEqual(s.read().slice(0, 2), [['bob', { k: 'gleave', g }], ['carol', { k: 'gleave', g }]]);
  const file = s.vault();
  assert.equal(GID in file.groups, false);
  assert.deepEqual(file.history[`#${GID}`].map((r) => r.text), ['привет']);
  assert.equal(file.left_groups[GID].owner, 'bob');
  assert.ok(file.left_groups[GID].at >= before, 'the time of leaving is kept');
});

test('a fan-out goes on past failures, queues on a dropped network and keys errors by any name', async () => {
  const s = await setup(['bob', 'carol', 'dave']);
  // "__proto__" and "constructor" are unknown to the server, so their sends fail.
  addGroup(s.engine, [ME, '__proto__', 'bob', 'carol', 'constructor', 'dave']);
  s.server.down.add('carol');
  const errors = await s.engine.fanout(GID, { k: 'gm', id: 'x1', t: 'всем' });
  assert.deepEqual(Object.keys(errors).sort(), ['__proto__', 'constructor']);
  assert.equal(Object.hasOwn(errors, '__proto__'), true);
  assert.equal(errors.__proto__.code, 'unknown_user');
  assert.deepEqual(s.sends(), ['send bob', 'send dave']);
  assert.deepEqual(s.engine.outbox.map((i) => i.to), ['carol'], 'a network failure waits in the outbox');
});

test('a kept picture is uploaded, kept by the server and referred to by its kind', async (t) => {
  const cases = [['image/png', 'img:'], ['image/gif', 'gif:'], ['image/GIF', 'img:']];
  for (const [mime, prefix] of cases) {
    await t.test(mime, async () => {
      const s = await setup();
      const uploads = [];
      const key = Buffer.alloc(32, 7).toString('base64');
      s.engine.upload = async (bytes, name, type) => {
        uploads.push([bytes.length, name, type]);
        return { b: 'Blob_id-0123456789', k: key, n: name, s: bytes.length, m: type };
      };
      s.server.handle = async (msg) => {
        s.server.requests.push(msg);
        return { t: 'ok' };
      };
      const ref = await s.engine.uploadKept(new Uint8Array(5), 'p.bin', mime);
      assert.equal(ref, `${prefix}Blob_id-0123456789.${key}`);
      assert.match(ref, PICTURE);
      assert.deepEqual(uploads, [[5, 'p.bin', mime]]);
      assert.deepEqual(s.server.requests, [{ t: 'blob_keep', id: 'Blob_id-0123456789' }]);
    });
  }
});

test('an unknown group comes into being only from its owner', async (t) => {
  const cases = [
    ['a member\'s message naming another owner', 'carol', { k: 'gm', id: 'a', t: 'x', g: info([ME, 'bob', 'carol']) },
      [refusedGroupText('carol')], false],
    ['a member\'s legacy group text', 'carol', { k: 'gtext', t: 'x', g: info([ME, 'bob', 'carol']) },
      [notGroupMemberText('carol')], false],
    ['a member\'s announcement naming another owner', 'carol', { k: 'ginfo', g: info([ME, 'bob', 'carol']) }, [], false],
    ['the owner\'s message', 'bob', { k: 'gm', id: 'a', t: 'x', g: info([ME, 'bob', 'carol']) }, [], true],
    ['the owner\'s announcement', 'bob', { k: 'ginfo', g: info([ME, 'bob', 'carol']) }, [], true],
  ];
  for (const [name, from, payload, warnings, created] of cases) {
    await t.test(name, async () => {
      const s = await setup();
      const f = push(s, from, payload);
      await s.engine.receive(f);
      assert.deepEqual(s.warnings, warnings);
      assert.equal(GID in s.engine.groups, created);
      if (created) assert.equal(s.engine.groups[GID].owner, 'bob');
      assert.ok(s.written.some((m) => m.t === 'ack' && m.id === f.id), 'acknowledged either way');
    });
  }
});

test('a left group comes back only by its owner\'s announcement signed after leaving', async (t) => {
  // Each way of leaving gives the time it happened; the pushes then arrive in order.
  const leaving = {
    'leaving by groupLeave': async (s) => {
      addGroup(s.engine, [ME, 'bob', 'carol'], { owner: 'bob' });
      await s.engine.groupLeave(GID);
      return s.engine.leftGroups[GID].at;
    },
    'removal by the owner': async (s) => {
      const at = unixNow() - 100;
      await s.engine.receive(push(s, 'bob', { k: 'ginfo', g: info([ME, 'bob', 'carol']) }, at - 1));
      await s.engine.receive(push(s, 'bob', { k: 'ginfo', g: info(['bob', 'carol']) }, at));
      assert.equal(GID in s.engine.groups, false);
      return at;
    },
  };
  const cases = [
    ['the owner\'s message still in flight', (at) => [['bob', { k: 'gm', id: 'a', t: 'x', g: info([ME, 'bob', 'carol']) }, at - 1]],
      false, [refusedGroupText('bob')]],
    ['the owner\'s message sent later', (at) => [['bob', { k: 'gm', id: 'a', t: 'x', g: info([ME, 'bob', 'carol']) }, at + 5]],
      false, [refusedGroupText('bob')]],
    ['a member\'s announcement sent later', (at) => [['carol', { k: 'ginfo', g: info([ME, 'bob', 'carol'], { owner: 'carol' }) }, at + 5]],
      false, []],
    ['the owner\'s announcement signed at the time of leaving', (at) => [['bob', { k: 'ginfo', g: info([ME, 'bob', 'carol']) }, at]],
      false, []],
    ['the owner\'s announcement signed after leaving, then its messages', (at) => [
      ['bob', { k: 'ginfo', g: info([ME, 'bob', 'carol']) }, at + 1],
      ['bob', { k: 'gm', id: 'b', t: 'снова', g: info([ME, 'bob', 'carol']) }, at - 1],
    ], true, []],
  ];
  for (const [way, leave] of Object.entries(leaving)) {
    for (const [name, pushes, back, warnings] of cases) {
      await t.test(`${way}: ${name}`, async () => {
        const s = await setup();
        const at = await leave(s);
        assert.deepEqual(s.vault().left_groups[GID], { at, owner: 'bob' }, 'the leaving is on disk');
        s.warnings.length = 0;
        for (const [from, p, ts] of pushes(at)) await s.engine.receive(push(s, from, p, ts));
        assert.equal(GID in s.engine.groups, back);
        assert.deepEqual(s.warnings, warnings);
        assert.equal(GID in (s.vault().left_groups ?? {}), !back);
        if (back) assert.deepEqual((s.engine.history[`#${GID}`] ?? []).filter((r) => !r.sys).map((r) => r.text).slice(-1), ['снова']);
      });
    }
  }
});

test('the left group is written only once a group is left, and survives a reopen', async () => {
  const s = await setup();
  addGroup(s.engine, [ME, 'bob'], { owner: 'bob' });
  await s.engine.save();
  assert.equal('left_groups' in s.vault(), false, 'written only once a group has been left');
  await s.engine.groupLeave(GID);
  const left = s.engine.leftGroups[GID];
  const again = await AccountEngine.open(s.platform, ME, ME);
  assert.deepEqual(again.leftGroups[GID], left);
  assert.equal(Object.getPrototypeOf(again.leftGroups), null);
});

test('an independent peer on node\'s crypto reads the announcement and messages, and its own is accepted', async () => {
  const s = await setup(['bob']);
  const nina = new NodePeer('nina');
  s.server.peers.set('nina', nina);
  const id = await s.engine.createGroup('Проверка', ['nina', 'bob']);
  await s.engine.sendMessage(`#${id}`, 'привет, нина');
  const g = { id, name: 'Проверка', owner: ME, members: [ME, 'bob', 'nina'] };
  const toNina = s.server.sent.filter((x) => x.to === 'nina');
  const got = toNina.map((x) => nina.open(x.env, s.engine.identity.signPubB64()));
  assert.deepEqual(got.map((o) => [o.from, o.p.k, o.p.g]), [[ME, 'ginfo', g], [ME, 'gm', g]]);
  assert.equal(got[1].p.t, 'привет, нина');

  const own = { id: 'ffeeddccbbaa9988', name: 'Нинина', owner: 'nina', members: [ME, 'bob', 'nina'], look: { c: '#123456' } };
  const env = nina.seal(ME, s.engine.identity.spkPublic(), null, { k: 'ginfo', g: own }, unixNow());
  await s.engine.receive({ t: 'msg', id: 'n1', from: 'nina', env });
  assert.deepEqual({ ...s.engine.groups[own.id] }, { name: 'Нинина', owner: 'nina', members: [ME, 'bob', 'nina'], look: { c: '#123456' } });
  assert.deepEqual(s.engine.history[`#${own.id}`].map((r) => r.text), ['nina создал(а) группу «Нинина»']);
  assert.deepEqual(s.warnings, []);
  assert.ok(s.written.some((m) => m.t === 'ack' && m.id === 'n1'));
});

test('system lines follow an accepted announcement of the owner', async () => {
  const s = await setup();
  await s.engine.receive(push(s, 'bob', { k: 'ginfo', g: info([ME, 'bob', 'carol']) }));
  await s.engine.receive(push(s, 'bob', { k: 'ginfo', g: info([ME, 'bob', 'dave'], { name: 'Новое' }) }));
  assert.deepEqual(lines(s.engine), [
    'bob создал(а) группу «Друзья»', 'dave добавлен(а) в группу', 'carol удалён(а) из группы', 'Группа переименована: «Новое»',
  ]);
});
