import { test } from 'node:test';
import assert from 'node:assert/strict';
import nodeCrypto from 'node:crypto';
import { Vault, VaultPasswordError } from '../../src/core/vault.js';
import { memoryPlatform } from '../support/memory_platform.js';

const PATH = 'alice/vault.json';
const content = { identity: { sign: 'x' }, history: { '@bob': [{ id: 'a', text: 'привет' }] }, n: 2 ** 60 };

const passwordError = (text) => (e) => e instanceof VaultPasswordError && e.message === text;
const fileOf = (platform) => JSON.parse(platform.files.get(PATH));

// An encrypted file made with node's own scrypt and ChaCha20-Poly1305 rather than this code's.
function nodeSealedFile(password, plainText, n) {
  const salt = nodeCrypto.randomBytes(16);
  const nonce = nodeCrypto.randomBytes(12);
  const key = nodeCrypto.scryptSync(Buffer.from(password), salt, 32, { N: n, r: 8, p: 1, maxmem: 64 * 1024 * 1024 });
  const c = nodeCrypto.createCipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
  c.setAAD(Buffer.from('vault-v1'), { plaintextLength: Buffer.byteLength(plainText) });
  const ct = Buffer.concat([c.update(plainText, 'utf8'), c.final(), c.getAuthTag()]);
  return JSON.stringify({
    v: 1, enc: 'scrypt-chacha20', n, r: 8, p: 1,
    salt: salt.toString('base64'), nonce: nonce.toString('base64'), ct: ct.toString('base64'),
  });
}

test('consecutive saves reuse the salt with a fresh nonce, and the key derivation yields', async () => {
  const platform = memoryPlatform();
  const vault = new Vault(platform.storage, PATH, 'correct horse');
  let ticks = 0;
  const timer = setInterval(() => ticks++, 1);
  await vault.save(content);
  clearInterval(timer);
  assert.ok(ticks >= 5, `the script thread ran ${ticks} times during the derivation`);
  const first = fileOf(platform);
  assert.deepEqual(Object.keys(first), ['v', 'enc', 'n', 'r', 'p', 'salt', 'nonce', 'ct']);
  assert.deepEqual([first.v, first.enc, first.n, first.r, first.p], [1, 'scrypt-chacha20', 32768, 8, 1]);
  assert.doesNotMatch(platform.files.get(PATH), /привет|\s/);
  const derive = vault.kdf.bind(vault);
  let derived = 0;
  vault.kdf = (...a) => (derived++, derive(...a));
  await vault.save(content);
  const second = fileOf(platform);
  assert.equal(derived, 0, 'a later save derives nothing');
  assert.equal(second.salt, first.salt);
  assert.notEqual(second.nonce, first.nonce);
  assert.deepEqual(await new Vault(platform.storage, PATH, 'correct horse').load(), content);
});

test('a new password takes a new salt, and the old one no longer opens the file', async () => {
  const platform = memoryPlatform();
  const vault = new Vault(platform.storage, PATH, 'first password');
  await vault.save(content);
  const before = fileOf(platform);
  vault.setPassword('second password');
  assert.equal(vault.key, null);
  await vault.save(content);
  assert.notEqual(fileOf(platform).salt, before.salt);
  const old = new Vault(platform.storage, PATH, 'first password');
  await assert.rejects(old.load(), passwordError('неверный пароль'));
  assert.equal(old.key, null, 'a failed attempt keeps no key');
  assert.equal(old.salt, null);
});

test('a plain file is {"v":1,"plain":...}, opens with any password, and is written back encrypted', async () => {
  const platform = memoryPlatform();
  await new Vault(platform.storage, PATH, '').save(content);
  assert.equal(platform.files.get(PATH), JSON.stringify({ v: 1, plain: content }));
  for (const pw of [undefined, '', 'whatever']) {
    assert.deepEqual(await new Vault(platform.storage, PATH, pw).load(), content);
  }
  const vault = new Vault(platform.storage, PATH, 'now a password');
  await vault.load();
  await vault.save(content);
  assert.equal(fileOf(platform).enc, 'scrypt-chacha20');
  vault.setPassword('');
  await vault.save(content);
  assert.deepEqual(fileOf(platform), { v: 1, plain: content }, 'the empty password writes the plain form');
});

test('a file with n 16384 made by other code opens, and the next save keeps n and salt', async () => {
  const platform = memoryPlatform();
  const text = JSON.stringify(content);
  platform.files.set(PATH, nodeSealedFile('пароль-16384', text, 16384));
  const salt = fileOf(platform).salt;
  const vault = new Vault(platform.storage, PATH, 'пароль-16384');
  assert.deepEqual(await vault.load(), content);
  await vault.save({ ...content, more: true });
  const after = fileOf(platform);
  assert.deepEqual([after.n, after.r, after.p, after.salt], [16384, 8, 1, salt]);
  assert.deepEqual(await new Vault(platform.storage, PATH, 'пароль-16384').load(), { ...content, more: true });
});

test('an encrypted file fails without a password before any derivation, and on damage', async () => {
  const platform = memoryPlatform();
  platform.files.set(PATH, nodeSealedFile('secret pw', '{}', 1024));
  const vault = new Vault(platform.storage, PATH, undefined);
  vault.kdf = () => assert.fail('derived a key without a password');
  await assert.rejects(vault.load(), passwordError('нужен пароль'));

  const good = fileOf(platform);
  const ct = Buffer.from(good.ct, 'base64');
  ct[3] ^= 1;
  for (const damaged of [{ ...good, ct: ct.toString('base64') }, { ...good, nonce: '@@@' }, { ...good, ct: '' }]) {
    platform.files.set(PATH, JSON.stringify(damaged));
    await assert.rejects(new Vault(platform.storage, PATH, 'secret pw').load(), passwordError('неверный пароль'));
  }
  platform.files.set(PATH, JSON.stringify({ ...good, salt: '!!' }));
  await assert.rejects(new Vault(platform.storage, PATH, 'secret pw').load(), (e) => !(e instanceof VaultPasswordError));
  platform.files.set(PATH, JSON.stringify({ ...good, n: 2 ** 20 }));
  await assert.rejects(new Vault(platform.storage, PATH, 'secret pw').load(), /maxmem/);
  platform.files.set(PATH, '{"v":1,');
  await assert.rejects(new Vault(platform.storage, PATH, 'secret pw').load(), SyntaxError);
});

test('a file in neither form or of an unknown version is refused, never taken as missing', async () => {
  const platform = memoryPlatform();
  const vault = new Vault(platform.storage, PATH, 'pw');
  assert.equal(await vault.exists(), false);
  assert.equal(await vault.load(), null);
  const foreign = [
    '{"v":1,"enc":"argon2-aes"}',
    '{"v":1}',
    '{"v":1,"plain":null}',
    '{"v":2,"plain":{}}',
    '{"plain":{}}',
    '[1,2]',
    'null',
  ];
  for (const text of foreign) {
    platform.files.set(PATH, text);
    await assert.rejects(vault.load(), (e) => !(e instanceof VaultPasswordError) && /хранилища/.test(e.message), text);
    assert.equal(platform.files.get(PATH), text);
  }
  assert.equal(await vault.exists(), true);
});

test('a failed write keeps the former file and the kept key', async () => {
  const platform = memoryPlatform();
  const vault = new Vault(platform.storage, PATH, 'a password');
  await vault.save(content);
  const before = platform.files.get(PATH);
  const key = vault.key;
  platform.failNext = 1;
  await assert.rejects(vault.save({ other: 1 }), /os error 28/);
  assert.equal(platform.files.get(PATH), before);
  assert.equal(vault.key, key);
});

test('password predicates treat an absent password as the empty text', () => {
  const cases = [
    [undefined, '', true, false],
    [undefined, undefined, true, false],
    ['', undefined, true, false],
    ['abc', 'abc', true, true],
    ['abc', 'abd', false, true],
    ['abc', undefined, false, true],
  ];
  for (const [pw, probe, isPw, has] of cases) {
    const v = new Vault(null, PATH, pw);
    assert.equal(v.isPassword(probe), isPw, `${pw} vs ${probe}`);
    assert.equal(v.hasPassword, has);
  }
});
