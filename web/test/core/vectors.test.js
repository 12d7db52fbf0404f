// The golden files of test/vectors, made once with node's own crypto, opened with this code: a
// change that breaks an existing vault, a peer's envelope or the wire shows here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import nodeCrypto from 'node:crypto';
import { readFileSync } from 'node:fs';
import { Vault, VaultPasswordError, WRONG_PASSWORD } from '../../src/core/vault.js';
import { Identity, SignatureError, verifySpk, x25519Public } from '../../src/core/identity.js';
import {
  associatedData, envelopeKey, openEnvelope, signedBytes, BAD_SIGNATURE, STALE_OPK, UNKNOWN_SENDER,
} from '../../src/core/envelope.js';
import { canonicalJson } from '../../src/core/canonical_json.js';
import { parseExactJson } from '../../src/core/exact_json.js';
import { encodeFrame, FrameDecoder } from '../../src/core/frame.js';
import { b64decode, b64encode, concatBytes, toHex, utf8Decode } from '../../src/core/bytes.js';
import { memoryPlatform } from '../support/memory_platform.js';

const vectorBytes = (name) => new Uint8Array(readFileSync(new URL(`../vectors/${name}`, import.meta.url)));
const vectorText = (name) => utf8Decode(vectorBytes(name));
const vectorJson = (name) => JSON.parse(vectorText(name));
const fromHex = (text) => new Uint8Array(Buffer.from(text, 'hex'));

const PATH = 'bob/vault.json';
const vaultMeta = vectorJson('vault.meta.json');
const contentText = vectorText('vault-content.json');

function vaultOf(fileName, password) {
  const platform = memoryPlatform();
  platform.files.set(PATH, vectorText(fileName));
  return { platform, vault: new Vault(platform.storage, PATH, password) };
}

function nodeOpen(key, nonce, aad, sealed) {
  const d = nodeCrypto.createDecipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
  d.setAAD(aad, { plaintextLength: sealed.length - 16 });
  d.setAuthTag(sealed.subarray(sealed.length - 16));
  return Buffer.concat([d.update(sealed.subarray(0, sealed.length - 16)), d.final()]);
}

test('the sealed vault file opens with its password to the exact content, and is written back alike', async () => {
  const { platform, vault } = vaultOf('vault-sealed.json', vaultMeta.password);
  const golden = vectorJson('vault-sealed.json');
  assert.deepEqual(await vault.load(), JSON.parse(contentText));
  assert.equal(toHex(vault.key), vaultMeta.key);
  assert.equal(b64encode(vault.salt), golden.salt);

  // The next save keeps the header and seals the same compact text under the same key.
  await vault.save(JSON.parse(contentText));
  const written = JSON.parse(platform.files.get(PATH));
  assert.deepEqual(Object.keys(written), Object.keys(golden));
  const headerOf = ({ v, enc, n, r, p, salt }) => ({ v, enc, n, r, p, salt });
  assert.deepEqual(headerOf(written), headerOf(golden));
  assert.notEqual(written.nonce, golden.nonce);
  const plain = nodeOpen(fromHex(vaultMeta.key), b64decode(written.nonce), Buffer.from('vault-v1'), b64decode(written.ct));
  assert.equal(plain.toString('utf8'), contentText);
});

test('the sealed vault file refuses another password', async () => {
  const { vault } = vaultOf('vault-sealed.json', `${vaultMeta.password} `);
  await assert.rejects(vault.load(), (e) => e instanceof VaultPasswordError && e.message === WRONG_PASSWORD);
  assert.equal(vault.key, null);
});

test('the plain vault file opens to the exact content, and the writer gives the same bytes', async () => {
  const { platform, vault } = vaultOf('vault-plain.json', '');
  assert.deepEqual(await vault.load(), JSON.parse(contentText));
  platform.files.delete(PATH);
  await vault.save(JSON.parse(contentText));
  assert.equal(platform.files.get(PATH), vectorText('vault-plain.json'));
});

const envMeta = vectorJson('envelopes.meta.json');
const bobName = envMeta.recipient.name;
const bob = () => Identity.fromDict(envMeta.recipient.identity);
const senderKey = (name) => envMeta.senders[name] ?? null;

test('the recipient\'s stored keys give the published prekeys and signing key', () => {
  const id = bob();
  assert.deepEqual(id.toDict(), envMeta.recipient.identity);
  assert.equal(id.signPubB64(), envMeta.recipient.sign_pub);
  for (const spk of envMeta.recipient.spks) {
    assert.deepEqual(id.spkPublic(spk.id), spk, `signed prekey ${spk.id}`);
    verifySpk(envMeta.recipient.sign_pub, spk);
  }
  for (const opk of envMeta.recipient.opks) {
    assert.equal(b64encode(x25519Public(id.opks.get(opk.id))), opk.pub, `one-time prekey ${opk.id}`);
  }
});

const envelopeCases = Object.entries(envMeta.cases);
assert.deepEqual(envelopeCases.map(([file]) => file).sort(), ['envelope-no-opk.json', 'envelope-opk.json']);

for (const [file, c] of envelopeCases) {
  test(`${file} rebuilds the same key, associated data and signed bytes`, () => {
    const env = vectorJson(file);
    const id = bob();
    const eph = b64decode(env.eph);
    const spkPub = x25519Public(id.spks.get(env.spk));
    const opkPub = env.opk === null ? null : x25519Public(id.opks.get(env.opk));
    assert.equal(canonicalJson(parseExactJson(c.payload_text)), c.canonical);
    assert.equal(toHex(envelopeKey(fromHex(c.shared), eph, spkPub, opkPub)), c.key);
    assert.equal(utf8Decode(associatedData(bobName, env.spk, env.opk)), c.aad);
    assert.equal(toHex(signedBytes(bobName, eph, c.ts, c.canonical)), c.signed);
  });

  test(`${file} opens with the recipient's keys to the exact payload`, () => {
    const env = vectorJson(file);
    const id = bob();
    const opksBefore = [...id.opks.keys()];
    assert.deepEqual(openEnvelope(id, bobName, env, senderKey), { sender: c.sender, payload: c.payload, ts: c.ts });
    assert.deepEqual([...id.opks.keys()], opksBefore.filter((k) => k !== env.opk));
    if (env.opk !== null) {
      assert.throws(() => openEnvelope(id, bobName, env, senderKey), { message: STALE_OPK });
    }
  });
}

function flip(b64, at) {
  const bytes = b64decode(b64);
  bytes[(at + bytes.length) % bytes.length] ^= 0x01;
  return b64encode(bytes);
}

test('a tampered copy of a golden envelope fails and keeps the one-time prekey', () => {
  const env = vectorJson('envelope-opk.json');
  const otherKey = envMeta.recipient.spks.find((s) => s.id !== env.spk);
  const cases = [
    ['a ciphertext byte', { ...env, ct: flip(env.ct, 0) }, bobName, null],
    ['the tag', { ...env, ct: flip(env.ct, -1) }, bobName, null],
    ['the nonce', { ...env, nonce: flip(env.nonce, 5) }, bobName, null],
    ['the ephemeral key', { ...env, eph: otherKey.pub }, bobName, null],
    ['the signed prekey id', { ...env, spk: otherKey.id }, bobName, null],
    ['the recipient name', env, 'carol', null],
  ];
  for (const [what, copy, me] of cases) {
    const id = bob();
    assert.throws(() => openEnvelope(id, me, copy, senderKey), (e) => !(e instanceof SignatureError), what);
    assert.ok(id.opks.has(env.opk), `${what}: the one-time prekey is kept`);
  }
  const id = bob();
  assert.throws(() => openEnvelope(id, bobName, env, () => null), { message: UNKNOWN_SENDER });
  assert.ok(id.opks.has(env.opk));
});

test('a golden envelope whose sealed payload is not the signed one fails its signature', () => {
  const [[file, { of }]] = Object.entries(envMeta.forged);
  const forged = vectorJson(file);
  assert.equal(forged.spk, vectorJson(of).spk);
  assert.throws(
    () => openEnvelope(bob(), bobName, forged, senderKey),
    (e) => e instanceof SignatureError && e.message === BAD_SIGNATURE,
  );
});

const frameBytes = vectorBytes('frames.bin');
const frameMessages = vectorJson('frames.json');

test('the golden frames decode to the exact messages, whole or byte by byte', () => {
  const whole = new FrameDecoder().push(frameBytes);
  assert.deepEqual(whole, frameMessages);
  const presence = whole.find((m) => m.users);
  assert.ok(Object.hasOwn(presence.users, '__proto__'), 'a server key "__proto__" stays a plain member');
  assert.equal(Object.getPrototypeOf(presence.users), Object.prototype);

  const dec = new FrameDecoder();
  const got = [];
  for (let i = 0; i < frameBytes.length; i++) got.push(...dec.push(frameBytes.subarray(i, i + 1)));
  assert.deepEqual(got, frameMessages);
  assert.equal(dec.buf.length, 0);
});

test('the frame encoder gives the golden bytes of each message', () => {
  assert.deepEqual(concatBytes(...frameMessages.map(encodeFrame)), frameBytes);
});
