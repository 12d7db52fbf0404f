import { test } from 'node:test';
import assert from 'node:assert/strict';
import nodeCrypto from 'node:crypto';
import { Identity, SignatureError } from '../../src/core/identity.js';
import {
  sealEnvelope, openEnvelope, associatedData, envelopeKey,
  STALE_SPK, STALE_OPK, UNKNOWN_SENDER, BAD_SIGNATURE, BAD_KEY_ID,
} from '../../src/core/envelope.js';
import { b64decode, b64encode, concatBytes, utf8Decode, utf8Encode } from '../../src/core/bytes.js';
import { RawNumber, parseExactJson, writeJson } from '../../src/core/exact_json.js';
import { canonicalJson } from '../../src/core/canonical_json.js';
import { OPEN_FAILURE, OpenError } from '../../src/core/errors.js';

const alice = Identity.generate();
const lookupFor = (name, id) => (sender) => (sender === name ? id.signPubB64() : null);

function bobWithOpk() {
  const bob = Identity.generate();
  const [opk] = bob.newOpks(1);
  return { bob, opk };
}

// The inner layers of an envelope, opened with the recipient's keys, for tests that rewrite them.
function unseal(recipient, me, env) {
  const eph = b64decode(env.eph);
  const spkSecret = recipient.spks.get(env.spk);
  const { x25519 } = nodeKeys;
  let shared = x25519.agree(spkSecret, eph);
  let opkPub = null;
  if (env.opk !== null) {
    shared = Buffer.concat([shared, x25519.agree(recipient.opks.get(env.opk), eph)]);
    opkPub = x25519.pub(recipient.opks.get(env.opk));
  }
  const key = envelopeKey(shared, eph, x25519.pub(spkSecret), opkPub);
  return { key, content: nodeAead.open(key, b64decode(env.nonce), associatedData(me, env.spk, env.opk), b64decode(env.ct)) };
}

function reseal(key, me, env, text) {
  const nonce = nodeCrypto.randomBytes(12);
  const ct = nodeAead.seal(key, nonce, associatedData(me, env.spk, env.opk), utf8Encode(text));
  return { ...env, nonce: b64encode(nonce), ct: b64encode(ct) };
}

// Node's own primitives, fed with raw keys through their DER wrappers.
const X_PKCS8 = Buffer.from('302e020100300506032b656e04220420', 'hex');
const X_SPKI = Buffer.from('302a300506032b656e032100', 'hex');
const ED_PKCS8 = Buffer.from('302e020100300506032b657004220420', 'hex');
const ED_SPKI = Buffer.from('302a300506032b6570032100', 'hex');
const priv = (prefix, raw) => nodeCrypto.createPrivateKey({ key: Buffer.concat([prefix, raw]), format: 'der', type: 'pkcs8' });
const pubKey = (prefix, raw) => nodeCrypto.createPublicKey({ key: Buffer.concat([prefix, raw]), format: 'der', type: 'spki' });
const rawPub = (keyObject) => Buffer.from(keyObject.export({ format: 'jwk' }).x, 'base64url');

const nodeKeys = {
  x25519: {
    pub: (secret) => rawPub(nodeCrypto.createPublicKey(priv(X_PKCS8, secret))),
    agree: (secret, pub) => nodeCrypto.diffieHellman({ privateKey: priv(X_PKCS8, secret), publicKey: pubKey(X_SPKI, pub) }),
  },
  ed25519: {
    pub: (seed) => rawPub(nodeCrypto.createPublicKey(priv(ED_PKCS8, seed))),
    sign: (seed, msg) => nodeCrypto.sign(null, msg, priv(ED_PKCS8, seed)),
    verify: (pub, msg, sig) => nodeCrypto.verify(null, msg, pubKey(ED_SPKI, pub), sig),
  },
};
const nodeAead = {
  seal(key, nonce, aad, plain) {
    const c = nodeCrypto.createCipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
    c.setAAD(aad, { plaintextLength: plain.length });
    return Buffer.concat([c.update(plain), c.final(), c.getAuthTag()]);
  },
  open(key, nonce, aad, sealed) {
    const d = nodeCrypto.createDecipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
    d.setAAD(aad, { plaintextLength: sealed.length - 16 });
    d.setAuthTag(sealed.subarray(sealed.length - 16));
    return Buffer.concat([d.update(sealed.subarray(0, sealed.length - 16)), d.final()]);
  },
};
const nodeHkdf = (ikm, info) => new Uint8Array(nodeCrypto.hkdfSync('sha256', ikm, Buffer.alloc(0), info, 32));

test('sealing and opening round-trip with and without a one-time prekey', () => {
  for (const withOpk of [false, true]) {
    const { bob, opk } = bobWithOpk();
    const payload = { k: 'm', t: 'привет', id: 'a1b2c3d4e5f6', n: [1, 2.5, -3], nested: { z: null, a: true } };
    const env = sealEnvelope(alice, 'alice', 'bob', bob.spkPublic(), withOpk ? opk : null, payload, 1_700_000_123);
    assert.deepEqual(Object.keys(env), ['eph', 'spk', 'opk', 'nonce', 'ct']);
    assert.equal(env.opk, withOpk ? opk.id : null);
    assert.equal(b64decode(env.nonce).length, 12);
    const got = openEnvelope(bob, 'bob', env, lookupFor('alice', alice));
    assert.deepEqual(got, { sender: 'alice', payload, ts: 1_700_000_123 });
    assert.equal(bob.opks.has(opk.id), !withOpk, 'a used one-time prekey is deleted');
  }
});

test('the key info, secret and associated data have the documented shapes', () => {
  const [secret, eph, spk, opk] = [7, 1, 2, 3].map((b) => new Uint8Array(32).fill(b));
  const prefix = utf8Encode('vusk-office-v1|');
  assert.equal(concatBytes(prefix, eph, spk).length, 79);
  assert.deepEqual(envelopeKey(secret, eph, spk, null), nodeHkdf(secret, concatBytes(prefix, eph, spk)));
  const secret64 = concatBytes(secret, secret);
  assert.deepEqual(envelopeKey(secret64, eph, spk, opk), nodeHkdf(secret64, concatBytes(prefix, eph, spk, opk)));
  assert.equal(utf8Decode(associatedData('bob', 3, null)), 'bob|3|0');
  assert.equal(utf8Decode(associatedData('bob', 3, 9)), 'bob|3|9');
});

test('an envelope sealed here opens with node primitives alone', () => {
  const { bob, opk } = bobWithOpk();
  const payload = { k: 'm', t: 'проверка', d: 3.5 };
  const env = sealEnvelope(alice, 'alice', 'bob', bob.spkPublic(), opk, payload, 1_700_000_000);
  const eph = b64decode(env.eph);
  const spkSecret = bob.spks.get(env.spk);
  const opkSecret = bob.opks.get(env.opk);
  const shared = Buffer.concat([nodeKeys.x25519.agree(spkSecret, eph), nodeKeys.x25519.agree(opkSecret, eph)]);
  assert.equal(shared.length, 64);
  const info = Buffer.concat([Buffer.from('vusk-office-v1|'), eph, nodeKeys.x25519.pub(spkSecret), nodeKeys.x25519.pub(opkSecret)]);
  assert.equal(info.length, 111);
  const key = nodeHkdf(shared, info);
  const text = nodeAead.open(key, b64decode(env.nonce), Buffer.from(`bob|${env.spk}|${env.opk}`), b64decode(env.ct)).toString('utf8');
  const content = JSON.parse(text);
  assert.deepEqual(Object.keys(content), ['from', 'ts', 'p', 'sig']);
  assert.deepEqual(content.p, payload);
  const signed = Buffer.concat([Buffer.from('msg|bob|'), eph, Buffer.from(`|${content.ts}|{"d":3.5,"k":"m","t":"проверка"}`)]);
  assert.ok(nodeKeys.ed25519.verify(b64decode(alice.signPubB64()), signed, b64decode(content.sig)));
  assert.deepEqual(new Uint8Array(nodeKeys.ed25519.pub(alice.signKey)), alice.signPub());
});

test('an envelope built with node primitives alone opens here', () => {
  for (const withOpk of [false, true]) {
    const { bob, opk } = bobWithOpk();
    const carolSeed = nodeCrypto.randomBytes(32);
    const carolPub = b64encode(nodeKeys.ed25519.pub(carolSeed));
    const spk = bob.spkPublic();
    const ephSecret = nodeCrypto.randomBytes(32);
    const ephPub = nodeKeys.x25519.pub(ephSecret);
    const peers = [b64decode(spk.pub), ...(withOpk ? [b64decode(opk.pub)] : [])];
    const shared = Buffer.concat(peers.map((p) => nodeKeys.x25519.agree(ephSecret, p)));
    const key = nodeHkdf(shared, Buffer.concat([Buffer.from('vusk-office-v1|'), ephPub, ...peers]));
    // Members out of canonical order, and a fraction: the receiver rebuilds the canonical text.
    const pText = '{"t":"от node","k":"m","d":3.5}';
    const ts = 1_700_000_001;
    const sig = nodeKeys.ed25519.sign(carolSeed, Buffer.concat([Buffer.from('msg|bob|'), ephPub, Buffer.from(`|${ts}|{"d":3.5,"k":"m","t":"от node"}`)]));
    const content = `{"from":"carol","ts":${ts},"p":${pText},"sig":"${sig.toString('base64')}"}`;
    const nonce = nodeCrypto.randomBytes(12);
    const ct = nodeAead.seal(key, nonce, Buffer.from(`bob|${spk.id}|${withOpk ? opk.id : 0}`), Buffer.from(content));
    const env = { eph: ephPub.toString('base64'), spk: spk.id, opk: withOpk ? opk.id : null, nonce: nonce.toString('base64'), ct: ct.toString('base64') };
    const got = openEnvelope(bob, 'bob', env, (s) => (s === 'carol' ? carolPub : null));
    assert.deepEqual(got, { sender: 'carol', payload: { t: 'от node', k: 'm', d: 3.5 }, ts });
  }
});

test('each failed opening has its own text and never deletes the one-time prekey', () => {
  const { bob, opk } = bobWithOpk();
  const seal = (o = opk, to = 'bob') => sealEnvelope(alice, 'alice', to, bob.spkPublic(), o, { k: 'm', t: 'x' });
  const tamper = (env) => {
    const ct = b64decode(env.ct);
    ct[0] ^= 1;
    return { ...env, ct: b64encode(ct) };
  };
  const mallory = Identity.generate();
  // Right keys and cipher, claiming to be alice, but signed by someone else.
  const forged = sealEnvelope(mallory, 'alice', 'bob', bob.spkPublic(), opk, { k: 'm', t: 'x' });
  const cases = [
    ['stale signed prekey', { ...seal(), spk: 99 }, lookupFor('alice', alice), STALE_SPK],
    ['unknown one-time prekey', { ...seal(), opk: 77 }, lookupFor('alice', alice), STALE_OPK],
    ['wrong recipient', seal(opk, 'carol'), lookupFor('alice', alice), 'invalid tag'],
    ['tampered ciphertext', tamper(seal()), lookupFor('alice', alice), 'invalid tag'],
    ['sealed sender differs from the server sender', seal(), lookupFor('dave', alice), UNKNOWN_SENDER],
    ['bad signature', forged, lookupFor('alice', alice), BAD_SIGNATURE],
  ];
  for (const [name, env, lookup, text] of cases) {
    assert.throws(() => openEnvelope(bob, 'bob', env, lookup), (e) => e.message === text, name);
    assert.ok(bob.opks.has(opk.id), `${name}: the one-time prekey is kept`);
  }
  assert.throws(() => openEnvelope(bob, 'bob', forged, lookupFor('alice', alice)), SignatureError);
  // Only the two stale-key texts carry the word the receiver keys on.
  for (const [, , , text] of cases) assert.equal(text.includes('ключ'), text === STALE_SPK || text === STALE_OPK);

  const env = seal();
  openEnvelope(bob, 'bob', env, lookupFor('alice', alice));
  assert.equal(bob.opks.has(opk.id), false, 'deleted after a good signature');
  assert.throws(() => openEnvelope(bob, 'bob', env, lookupFor('alice', alice)), { message: STALE_OPK });
});

test('the signature covers values, not member order; a changed value fails', () => {
  const bob = Identity.generate();
  const env = sealEnvelope(alice, 'alice', 'bob', bob.spkPublic(), null, { a: 1, b: 'два' });
  const { key, content } = unseal(bob, 'bob', env);
  const text = content.toString('utf8');
  assert.ok(text.includes('"p":{"a":1,"b":"два"}'));
  const reordered = reseal(key, 'bob', env, text.replace('{"a":1,"b":"два"}', '{"b":"два","a":1}'));
  assert.deepEqual(openEnvelope(bob, 'bob', reordered, lookupFor('alice', alice)).payload, { b: 'два', a: 1 });
  const changed = reseal(key, 'bob', env, text.replace('"a":1', '"a":2'));
  assert.throws(() => openEnvelope(bob, 'bob', changed, lookupFor('alice', alice)), { message: BAD_SIGNATURE });
});

test('numbers verify as the receiver reads them: fractions, integers beyond 2^53, spk as text', () => {
  const bob = Identity.generate();
  const payload = { dur: 3.5, big: 2 ** 60, exact: new RawNumber('123456789012345678901234567890'), two53: 2 ** 53, neg: -0.25 };
  const env = sealEnvelope(alice, 'alice', 'bob', bob.spkPublic(), null, payload);
  // Signing the payload object itself would give 2^60 in float form, while the receiver rebuilds
  // it from the digits it received: the two texts differ.
  assert.notEqual(canonicalJson(parseExactJson(writeJson(payload))), canonicalJson(payload));
  const got = openEnvelope(bob, 'bob', { ...env, spk: String(env.spk) }, lookupFor('alice', alice));
  assert.equal(got.payload.dur, 3.5);
  assert.equal(got.payload.big, 2 ** 60);
  // eslint-disable-next-line no-loss-of-precision -- the nearest double is what the payload holds
  assert.equal(got.payload.exact, 123456789012345678901234567890);
  assert.equal(got.payload.two53, 2 ** 53);
});

test('a low-order ephemeral key is refused as a failed opening, and nothing is deleted', () => {
  const { bob, opk } = bobWithOpk();
  const env = sealEnvelope(alice, 'alice', 'bob', bob.spkPublic(), opk, { k: 'm' });
  const lowOrder = [
    new Uint8Array(32),
    Uint8Array.from({ length: 32 }, (_, i) => (i === 0 ? 1 : 0)),
    Buffer.from('e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800', 'hex'),
  ];
  for (const eph of lowOrder) {
    assert.throws(
      () => openEnvelope(bob, 'bob', { ...env, eph: b64encode(eph) }, lookupFor('alice', alice)),
      (e) => !e.message.includes('ключ') && /X25519/.test(e.message),
    );
  }
  assert.ok(bob.opks.has(opk.id));
});

test('every failed opening carries its kind as a code, whatever words its text holds', () => {
  const { bob, opk } = bobWithOpk();
  const seal = () => sealEnvelope(alice, 'alice', 'bob', bob.spkPublic(), opk, { k: 'm', t: 'x' });
  const good = seal();
  const { key } = unseal(bob, 'bob', good);
  const forged = sealEnvelope(Identity.generate(), 'alice', 'bob', bob.spkPublic(), opk, { k: 'm' });
  const { STALE_SPK: SPK, USED_OPK: OPK, UNKNOWN_SENDER: SENDER, BAD_SIGNATURE: SIG, MALFORMED: BAD } = OPEN_FAILURE;
  const cases = [
    ['stale signed prekey', { ...good, spk: 99 }, 'alice', SPK, STALE_SPK],
    ['used one-time prekey', { ...good, opk: 77 }, 'alice', OPK, STALE_OPK],
    ['unknown sender', good, 'dave', SENDER, UNKNOWN_SENDER],
    ['bad signature', forged, 'alice', SIG, BAD_SIGNATURE],
    // The parser's own text holds the word of the stale-key texts; the code tells them apart.
    ['content the parser refuses', reseal(key, 'bob', good, '{"from":"alice",}'), 'alice', BAD, 'JSON: ожидался ключ в позиции 16'],
    ['content not JSON', reseal(key, 'bob', good, 'не JSON'), 'alice', BAD, null],
    ['tampered ciphertext', { ...good, nonce: b64encode(new Uint8Array(12)) }, 'alice', BAD, 'invalid tag'],
    ['ephemeral key not base64', { ...good, eph: '***' }, 'alice', BAD, null],
    ['low-order ephemeral key', { ...good, eph: b64encode(new Uint8Array(32)) }, 'alice', BAD, null],
    ['no envelope at all', null, 'alice', BAD, null],
    // An id that is no number names no key: forged or damaged, not stale.
    ['signed prekey id not a number', { ...good, spk: 'x' }, 'alice', BAD, BAD_KEY_ID],
    ['one-time prekey id not a whole number', { ...good, opk: 1.5 }, 'alice', BAD, BAD_KEY_ID],
    ['envelope fields of the wrong types', { eph: 1, spk: 'x', opk: {}, nonce: [], ct: null }, 'alice', BAD, BAD_KEY_ID],
  ];
  for (const [name, env, sender, code, text] of cases) {
    assert.throws(
      () => openEnvelope(bob, 'bob', env, lookupFor(sender, alice)),
      (e) => e.code === code && (text === null || e.message === text)
        && (e instanceof OpenError || e instanceof SignatureError)
        && (e instanceof OpenError ? e.staleKey : false) === (code === SPK || code === OPK),
      name,
    );
    assert.ok(bob.opks.has(opk.id), `${name}: the one-time prekey is kept`);
  }
});

test('a key lookup that fails reaches the caller unchanged, not as a kind of the envelope', () => {
  const bob = Identity.generate();
  const env = sealEnvelope(alice, 'alice', 'bob', bob.spkPublic(), null, { k: 'm' });
  const offline = new Error('нет сети');
  assert.throws(() => openEnvelope(bob, 'bob', env, () => {
    throw offline;
  }), (e) => e === offline);
});
