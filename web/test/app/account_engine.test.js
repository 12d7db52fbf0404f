import '../support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AccountEngine, OLD_PASSWORD_WRONG, NEW_PASSWORD_SHORT } from '../../src/app/account_engine.js';
import { Identity } from '../../src/core/identity.js';
import { Vault, VaultPasswordError } from '../../src/core/vault.js';
import { memoryPlatform } from '../support/memory_platform.js';
import { createNodePlatform } from '../support/node_platform.js';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const PATH = 'alice/vault.json';
const open = (platform, password) => AccountEngine.open(platform, 'alice', 'alice', password, {});
const stored = (platform) => JSON.parse(platform.files.get(PATH));

test('a new account gets its vault before open returns, and reopening reads the same identity', async () => {
  const platform = memoryPlatform();
  const engine = await open(platform);
  assert.equal(platform.writes.length, 1);
  const file = stored(platform);
  assert.deepEqual(Object.keys(file.plain), ['identity', 'pins', 'groups', 'server_pins', 'history', 'meta', 'settings', 'outbox']);
  assert.equal(file.plain.identity.cur_spk, 1);
  const again = await open(platform, 'any password');
  assert.equal(again.identity.signPubB64(), engine.identity.signPubB64());
  assert.equal(platform.writes.length, 1, 'opening an existing vault writes nothing');
  assert.equal(again.hasPassword, true);
  await again.save();
  assert.equal(stored(platform).enc, 'scrypt-chacha20', 'a plain vault opened with a password is saved encrypted');
  await assert.rejects(open(platform), (e) => e instanceof VaultPasswordError && e.message === 'нужен пароль');
  await assert.rejects(open(platform, 'other'), (e) => e instanceof VaultPasswordError && e.message === 'неверный пароль');
  const third = await open(platform, 'any password');
  assert.equal(third.identity.signPubB64(), engine.identity.signPubB64());
});

test('missing fields open empty, records keep fields this code does not know, the top level does not', async () => {
  const platform = memoryPlatform();
  const identity = Identity.generate().toDict();
  platform.files.set(PATH, JSON.stringify({
    v: 1,
    plain: {
      identity,
      pins: { bob: { sign_pub: 'AAAA', spk: { id: 1 }, future: 'kept' } },
      settings_extra: 'dropped',
      history: { '@bob': [{ id: '1', from: 'bob', text: 'hi', ts: 5, rd: true, st: null, x: 1 }] },
    },
  }));
  const engine = await open(platform);
  const empty = () => Object.create(null);
  assert.deepEqual([engine.meta, engine.settings, engine.outbox, engine.groups, engine.serverPins], [empty(), {}, [], empty(), empty()]);
  engine.settings.local_only = 7;
  await engine.save();
  const saved = stored(platform).plain;
  assert.equal(saved.pins.bob.future, 'kept');
  assert.equal(saved.history['@bob'][0].x, 1);
  assert.equal(saved.settings.local_only, 7);
  assert.equal('settings_extra' in saved, false);
  assert.deepEqual(saved.identity, identity);
});

test('an unreadable or foreign vault fails opening and is left untouched', async () => {
  for (const text of ['{"v":1,"enc":"other"}', '{"v":3,"plain":{}}', '{"v":1,"plain":{"pins":{}}}', 'not json']) {
    const platform = memoryPlatform();
    platform.files.set(PATH, text);
    await assert.rejects(open(platform, 'pw'), Error, text);
    assert.equal(platform.files.get(PATH), text);
    assert.equal(platform.writes.length, 0);
  }
});

test('saves never overlap, a failed write fails only its own caller, and the newest state lands', async () => {
  const platform = memoryPlatform();
  const lines = [];
  const engine = await AccountEngine.open(platform, 'alice', 'alice', undefined, { log: (l) => lines.push(l) });
  platform.failNext = 1;
  engine.settings.step = 1;
  const first = engine.save();
  engine.settings.step = 2;
  const second = engine.save();
  // A change made while the third save waits its turn is part of it.
  const third = engine.save();
  engine.settings.step = 3;
  const results = await Promise.allSettled([first, second, third]);
  assert.deepEqual(results.map((r) => r.status), ['rejected', 'fulfilled', 'fulfilled']);
  assert.match(results[0].reason.message, /os error 28/);
  assert.equal(platform.maxActive, 1);
  assert.deepEqual(platform.writes.slice(1).map((w) => JSON.parse(w.text).plain.settings.step), [3, 3]);
  assert.equal(stored(platform).plain.settings.step, 3);
  assert.equal(lines.length, 1, 'the failed write is logged once');

  // Many unawaited changes: none is lost, and a failure nobody awaits breaks nothing.
  platform.failNext = 1;
  for (let i = 0; i < 20; i++) engine.addHistory('@bob', 'bob', `m${i}`, i);
  await engine.save();
  assert.equal(stored(platform).plain.history['@bob'].length, 20);
  assert.equal(platform.maxActive, 1);
});

test('closing stops the worker and drops the connection, keeping the state', async () => {
  const engine = await open(memoryPlatform());
  let closed = 0;
  engine.running = true;
  engine.conn = { close: () => closed++ };
  const next = engine.incoming.get();
  engine.close();
  assert.deepEqual(await next, { t: '__stop' }, 'a worker waiting on the queue is released');
  assert.deepEqual([engine.running, engine.conn, closed], [false, null, 1]);
  assert.ok(engine.identity);
  engine.close();
  assert.equal(closed, 1);
});

test('changing the password checks both texts and rewrites the vault under a fresh salt', async () => {
  const platform = memoryPlatform();
  const engine = await open(platform);
  assert.equal(engine.hasPassword, false);
  const refusals = [
    [['wrong', 'long enough pw'], OLD_PASSWORD_WRONG],
    [['', '1234567'], NEW_PASSWORD_SHORT],
    [['', ''], NEW_PASSWORD_SHORT],
    [[undefined, undefined], NEW_PASSWORD_SHORT],
  ];
  for (const [[oldPw, newPw], text] of refusals) {
    await assert.rejects(engine.changePassword(oldPw, newPw), { message: text });
  }
  assert.equal(engine.hasPassword, false);
  assert.equal(platform.writes.length, 1);

  await engine.changePassword('', 'пароль-один');
  const first = stored(platform);
  assert.equal(first.enc, 'scrypt-chacha20');
  await engine.changePassword('пароль-один', '12345678');
  assert.notEqual(stored(platform).salt, first.salt);
  await assert.rejects(new Vault(platform.storage, PATH, 'пароль-один').load(), { message: 'неверный пароль' });
  assert.ok(await new Vault(platform.storage, PATH, '12345678').load());
});

test('a password change whose write fails leaves the old password, key and salt in force', async () => {
  const platform = memoryPlatform();
  const engine = await open(platform, 'old password');
  const { key, salt } = engine.vault;
  platform.failNext = 1;
  await assert.rejects(engine.changePassword('old password', 'new password'), /os error 28/);
  assert.equal(engine.vault.isPassword('old password'), true);
  assert.equal(engine.vault.key, key);
  assert.equal(engine.vault.salt, salt);
  await assert.rejects(engine.changePassword('new password', 'third password'), { message: OLD_PASSWORD_WRONG });
  engine.settings.after = true;
  await engine.save();
  const back = await new Vault(platform.storage, PATH, 'old password').load();
  assert.equal(back.settings.after, true, 'the next save still uses the old password');
});

test('on the real file store the vault lands in the account folder and reopens', async (t) => {
  const dataDir = await mkdtemp(join(tmpdir(), 'tolva-engine-'));
  t.after(() => rm(dataDir, { recursive: true, force: true }));
  const platform = createNodePlatform({ dataDir });
  const engine = await AccountEngine.open(platform, 'alice', 'alice', undefined, {});
  engine.addHistory('@bob', 'bob', 'на диске', 42);
  await engine.save();
  const file = JSON.parse(await readFile(join(dataDir, 'alice', 'vault.json'), 'utf8'));
  assert.equal(file.plain.history['@bob'][0].text, 'на диске');
  const again = await AccountEngine.open(platform, 'alice', 'alice', undefined, {});
  assert.equal(again.identity.signPubB64(), engine.identity.signPubB64());
  assert.equal(again.history['@bob'].length, 1);
});
