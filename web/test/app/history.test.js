import '../support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AccountEngine, randomId } from '../../src/app/account_engine.js';
import { Identity, safetyNumber } from '../../src/core/identity.js';
import { unixNow } from '../../src/core/bytes.js';
import { memoryPlatform } from '../support/memory_platform.js';

const PATH = 'alice/vault.json';
const DAY = 86400;

async function engineWith(plain = {}) {
  const platform = memoryPlatform();
  platform.files.set(PATH, JSON.stringify({ v: 1, plain: { identity: Identity.generate().toDict(), ...plain } }));
  const events = [];
  const engine = await AccountEngine.open(platform, 'alice', 'alice', undefined, { onEvent: (e) => events.push(e) });
  return { engine, platform, events };
}
const stored = (platform) => JSON.parse(platform.files.get(PATH)).plain;

test('records carry their always-present fields and only the optional fields that hold a value', async () => {
  const { engine, platform } = await engineWith();
  const own = engine.addHistory('@bob', 'alice', 'моё', 10);
  const theirs = engine.addHistory('@bob', 'bob', 'его', 11, {
    id: 'peer-id', fw: 'carol', ed: false, rx: {}, re: null, sys: undefined, f: { b: 'x' },
  });
  const sys = engine.addHistory('#g1', '', 'группа создана', 12, { sys: true, rd: true, id: '' });
  assert.match(own.id, /^[0-9a-f]{12}$/);
  assert.deepEqual({ ...own, id: 'x' }, { id: 'x', from: 'alice', text: 'моё', ts: 10, rd: true, st: 'sent' });
  assert.deepEqual(theirs, { id: 'peer-id', from: 'bob', text: 'его', ts: 11, rd: false, st: null, fw: 'carol', f: { b: 'x' } });
  assert.match(sys.id, /^[0-9a-f]{12}$/);
  assert.equal(engine.find('@bob', 'peer-id'), theirs);
  assert.equal(engine.find('@bob', 'nope'), undefined);
  theirs.rd = true; // callers change the stored record itself
  await engine.saveP;
  assert.equal(stored(platform).history['@bob'][1].rd, true, 'an appended message is saved without being awaited');
});

test('a chat keeps its newest 1000 messages in order of addition', async () => {
  const { engine } = await engineWith();
  for (let i = 0; i < 1001; i++) engine.addHistory('@bob', 'bob', `m${i}`, 5000 - i, {}, false);
  const list = engine.history['@bob'];
  assert.equal(list.length, 1000);
  assert.equal(list[0].text, 'm1');
  assert.equal(list[999].text, 'm1000');
});

test('a new message clears a deleted chat and unarchives only unmuted chats, and only for others', async () => {
  const now = unixNow();
  const cases = [
    ['deleted chat comes back with no flags', { gone: true }, 'bob', undefined],
    ['archived chat unarchives', { arch: true, pin: true }, 'bob', { pin: true }],
    ['muted for good stays archived', { arch: true, mute: true }, 'bob', { arch: true, mute: true }],
    ['muted until later stays archived', { arch: true, mute: now + 3600 }, 'bob', { arch: true, mute: now + 3600 }],
    ['expired mute unarchives', { arch: true, mute: now - 1 }, 'bob', { mute: now - 1 }],
    ['own message leaves it archived', { arch: true }, 'alice', { arch: true }],
    ['system line leaves it archived', { arch: true }, '', { arch: true }],
  ];
  for (const [name, meta, from, want] of cases) {
    const { engine } = await engineWith({ meta: { '@bob': { ...meta } } });
    engine.addHistory('@bob', from, 'x', now, {}, false);
    assert.deepEqual(engine.meta['@bob'], want, name);
  }
});

test('unread counts messages not read, leaving out system lines', async () => {
  const { engine } = await engineWith();
  engine.addHistory('@bob', 'bob', 'a', 1, {}, false);
  engine.addHistory('@bob', 'bob', 'b', 2, {}, false);
  engine.addHistory('@bob', 'alice', 'c', 3, {}, false);
  engine.addHistory('@bob', '', 'sys', 4, { sys: true }, false);
  assert.equal(engine.unread('@bob'), 2);
  assert.equal(engine.unread('@nobody'), 0);
});

test('old list entries become read records; records stay as they are', async () => {
  const record = { id: 'keep', from: 'bob', text: 'new form', ts: 3, rd: false, st: null };
  const { engine, platform } = await engineWith({
    history: { '@bob': [['alice', 'моё старое', 1], record, ['bob', 'его старое', 2]] },
  });
  const [a, b, c] = engine.history['@bob'];
  assert.match(a.id, /^[0-9a-f]{12}$/);
  assert.deepEqual({ ...a, id: 'x' }, { id: 'x', from: 'alice', text: 'моё старое', ts: 1, rd: true, st: 'read' });
  assert.deepEqual(b, record);
  assert.deepEqual({ ...c, id: 'x' }, { id: 'x', from: 'bob', text: 'его старое', ts: 2, rd: true, st: null });
  assert.equal(platform.writes.length, 0, 'migration alone does not save');
});

test('pruning keeps messages exactly at the cut-off and reports the change', async () => {
  const now = 1_800_000_000;
  for (const autodel of [undefined, 0]) {
    const { engine, platform, events } = await engineWith({ settings: autodel === undefined ? {} : { autodel } });
    engine.addHistory('@bob', 'bob', 'old', 1, {}, false);
    assert.equal(await engine.pruneHistory(now), 0);
    assert.equal(platform.writes.length, 0);
    assert.deepEqual(events, []);
  }
  const { engine, platform, events } = await engineWith({ settings: { autodel: 1 } });
  engine.addHistory('@bob', 'bob', 'exactly a day', now - DAY, {}, false);
  engine.addHistory('@bob', 'bob', 'a second older', now - DAY - 1, {}, false);
  engine.addHistory('@carol', 'carol', 'old', now - 5 * DAY, {}, false);
  engine.history['@dave'] = [{ id: 'n', from: 'dave', text: 'no ts' }];
  assert.equal(await engine.pruneHistory(now), 3);
  assert.deepEqual(engine.history['@bob'].map((r) => r.text), ['exactly a day']);
  assert.deepEqual(engine.history['@carol'], [], 'an emptied chat keeps its key');
  assert.deepEqual(engine.history['@dave'], []);
  assert.equal(platform.writes.length, 1);
  assert.deepEqual(stored(platform).history['@carol'], []);
  assert.deepEqual(events, [{ ev: 'chats' }]);
  assert.equal(await engine.pruneHistory(now), 0);
  assert.equal(events.length, 1);
});

test('chat flags merge, a flag set to nothing is removed, and the write is awaited', async () => {
  const { engine, platform } = await engineWith({ meta: { '@bob': { pin: true, draft: 'черновик', mute: true } } });
  const rec = await engine.setMeta('@bob', { draft: '', mute: false, arch: true, mu: null, pin: undefined });
  assert.deepEqual(rec, { arch: true });
  assert.equal(engine.meta['@bob'], rec);
  assert.deepEqual(stored(platform).meta['@bob'], { arch: true });
  const empty = await engine.setMeta('@new', {});
  assert.deepEqual(empty, {});
  assert.equal(platform.writes.length, 2);
  assert.deepEqual(stored(platform).meta['@new'], {});
  platform.failNext = 1;
  await assert.rejects(engine.setMeta('@bob', { pin: true }), /os error 28/);
  assert.equal(engine.meta['@bob'].pin, true, 'the change stays in memory for the next save');
});

test('blocked and contact lists stay sorted without repeats', async () => {
  const { engine, platform } = await engineWith({ settings: { contacts: ['bob'] } });
  for (const name of ['zed', 'amy', 'zed', 'Bob']) await engine.block(name);
  assert.deepEqual(engine.settings.blocked, ['Bob', 'amy', 'zed']);
  await engine.block('amy', false);
  await engine.block('nobody', false);
  assert.deepEqual([...engine.blocked()].sort(), ['Bob', 'zed']);
  await engine.setContact('amy');
  await engine.setContact('bob', false);
  await engine.setContact('carl');
  const copy = engine.contacts();
  copy.push('mutated');
  assert.deepEqual(engine.contacts(), ['amy', 'carl']);
  assert.deepEqual(stored(platform).settings, { contacts: ['amy', 'carl'], blocked: ['Bob', 'zed'] });
});

test('local settings take only autodel and strangers, then save and prune', async () => {
  const { engine, platform, events } = await engineWith({ settings: { dev_id: 'abc' } });
  engine.addHistory('@bob', 'bob', 'ancient', 1, {}, false);
  await engine.setLocal({ autodel: 7, strangers: true, dev_id: 'evil', blocked: ['x'] });
  assert.deepEqual(engine.settings, { dev_id: 'abc', autodel: 7, strangers: true });
  assert.deepEqual(engine.history['@bob'], []);
  assert.deepEqual(events, [{ ev: 'chats' }]);
  assert.deepEqual(stored(platform).history['@bob'], []);
});

test('safety numbers of the own key and of pinned contacts', async () => {
  const bob = Identity.generate();
  const { engine } = await engineWith({ pins: { bob: { sign_pub: bob.signPubB64(), spk: bob.spkPublic() } } });
  assert.equal(engine.mySafetyNumber, safetyNumber(engine.identity.signPubB64()));
  assert.equal(engine.safetyNumberOf('bob'), safetyNumber(bob.signPubB64()));
  assert.equal(engine.safetyNumberOf('carol'), null);
  assert.match(randomId(6), /^[0-9a-f]{12}$/);
  assert.match(randomId(8), /^[0-9a-f]{16}$/);
  assert.notEqual(randomId(6), randomId(6));
});

// Names that an ordinary object already answers to through its prototype.
const PROTOTYPE_NAMES = ['__proto__', 'constructor', 'toString', 'hasOwnProperty', 'valueOf'];

test('chat keys that name prototype members are ordinary chats and change no prototype', async () => {
  const { engine, platform } = await engineWith();
  for (const chat of PROTOTYPE_NAMES) {
    assert.equal(engine.unread(chat), 0, chat);
    assert.equal(engine.find(chat, 'x'), undefined, chat);
    engine.addHistory(chat, 'bob', `в ${chat}`, 1, {}, false);
    await engine.setMeta(chat, { pin: true, draft: chat });
    assert.equal(engine.unread(chat), 1, chat);
    assert.deepEqual(engine.history[chat].map((r) => r.text), [`в ${chat}`], chat);
    assert.deepEqual(engine.meta[chat], { pin: true, draft: chat }, chat);
  }
  assert.equal(Object.prototype.pin, undefined, 'nothing was written onto Object.prototype');
  assert.equal({}.draft, undefined);
  const saved = stored(platform);
  for (const part of [saved.history, saved.meta]) assert.deepEqual(Object.keys(part).sort(), [...PROTOTYPE_NAMES].sort());
  assert.equal(saved.meta.__proto__.draft, '__proto__');
});

test('flags and pruning keep a "__proto__" name as an own member', async () => {
  const now = 1_800_000_000;
  // As parsed from outside: "__proto__" is an own member of these records.
  const values = JSON.parse('{"__proto__":{"polluted":true},"pin":true}');
  const { engine, platform } = await engineWith(JSON.parse(`{"settings":{"autodel":1},"history":{"__proto__":[
    {"id":"a","from":"bob","text":"old","ts":1,"rd":true,"st":null},
    {"id":"b","from":"bob","text":"new","ts":${now},"rd":true,"st":null}]}}`));
  const rec = await engine.setMeta('@bob', values);
  assert.deepEqual(Object.keys(rec), ['__proto__', 'pin']);
  assert.equal(Object.getPrototypeOf(rec), Object.prototype);
  assert.equal(rec.polluted, undefined);
  assert.equal(await engine.pruneHistory(now), 1);
  assert.deepEqual(Object.keys(engine.history), ['__proto__']);
  assert.deepEqual(engine.history.__proto__.map((r) => r.text), ['new']);
  assert.deepEqual(stored(platform).history.__proto__.map((r) => r.id), ['b']);
});

test('the vault is written exactly as before, however its names read', async () => {
  const bob = Identity.generate();
  const plain = {
    identity: Identity.generate().toDict(),
    pins: { constructor: { sign_pub: bob.signPubB64(), spk: bob.spkPublic() }, bob: { sign_pub: 'AAAA' } },
    groups: { toString: { name: 'g', owner: 'bob', members: ['bob', 'alice'] } },
    server_pins: { 'h:1': 'ab'.repeat(32) },
    history: { '@__proto__': [{ id: 'i', from: 'bob', text: 't', ts: 1, rd: true, st: null }], '@bob': [] },
    meta: { '@bob': { pin: true } },
    settings: { contacts: ['bob'] },
    outbox: [],
  };
  const text = JSON.stringify({ v: 1, plain });
  const platform = memoryPlatform(new Map([[PATH, text]]));
  const engine = await AccountEngine.open(platform, 'alice', 'alice', undefined, {});
  assert.equal(engine.safetyNumberOf('constructor'), safetyNumber(bob.signPubB64()));
  assert.equal(engine.safetyNumberOf('hasOwnProperty'), null);
  await engine.save();
  assert.equal(platform.files.get(PATH), text);
});
