import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { Identity, SignatureError, verifySpk, safetyNumber, spkSignedBytes } from '../../src/core/identity.js';
import { b64decode, b64encode, utf8Encode } from '../../src/core/bytes.js';

const DAY = 86400;
const T0 = 1_700_000_000;

test('a fresh identity has signed prekey 1, no one-time prekeys and next_opk 1', () => {
  const d = Identity.generate(T0).toDict();
  assert.equal(d.cur_spk, 1);
  assert.deepEqual(Object.keys(d.spks), ['1']);
  assert.deepEqual(d.spk_created, { 1: T0 });
  assert.deepEqual(d.opks, {});
  assert.equal(d.next_opk, 1);
  assert.equal(b64decode(d.sign).length, 32);
});

test('one-time prekey ids only grow, also after keys are used and deleted', () => {
  const id = Identity.generate();
  assert.deepEqual(id.newOpks(3).map((k) => k.id), [1, 2, 3]);
  assert.equal(id.nextOpk, 4);
  for (const k of [1, 2, 3]) id.opks.delete(k);
  const next = id.newOpks(2);
  assert.deepEqual(next.map((k) => k.id), [4, 5]);
  assert.equal(b64decode(next[0].pub).length, 32);
});

test('rotation is due strictly after 7 days, and a missing creation time makes it due', () => {
  const id = Identity.generate(T0);
  assert.equal(id.needsRotation(T0 + 7 * DAY), false);
  assert.equal(id.needsRotation(T0 + 7 * DAY + 1), true);
  id.spkCreated.delete(id.curSpk);
  assert.equal(id.needsRotation(T0), true);
});

test('rotation keeps the earlier prekeys and pruning deletes only those strictly older than the cut-off', () => {
  const now = T0 + 100 * DAY;
  const id = Identity.generate(now - 30 * DAY - 1); // spk 1: one second too old
  id.rotateSpk(now - 30 * DAY); // spk 2: exactly at the cut-off
  id.rotateSpk(now - 40 * DAY); // spk 3: current, older still
  assert.equal(id.curSpk, 3);
  assert.equal(id.prune(30, now), 1);
  assert.deepEqual([...id.spks.keys()].sort(), [2, 3]);
  assert.deepEqual([...id.spkCreated.keys()].sort(), [2, 3]);
  assert.equal(id.prune(0, now), 1, 'the current prekey survives any age');
  assert.deepEqual([...id.spks.keys()], [3]);
  assert.equal(id.rotateSpk(now).id, 4, 'ids are never reused');
});

test('a signed prekey verifies, and fails once its id, key or signed form is altered', () => {
  const id = Identity.generate();
  const pub = id.signPubB64();
  const spk = id.spkPublic();
  verifySpk(pub, spk);
  const other = Identity.generate();
  const overB64 = b64encode(id.sign(utf8Encode(`spk|${spk.id}|${spk.pub}`)));
  const bad = [
    { ...spk, id: spk.id + 1 },
    { ...spk, pub: other.spkPublic().pub },
    { ...spk, sig: overB64 },
    { ...spk, sig: 'not base64!' },
  ];
  for (const s of bad) {
    assert.throws(() => verifySpk(pub, s), (e) => e instanceof SignatureError && e.message === 'подпись prekey не сошлась');
  }
  assert.throws(() => verifySpk(other.signPubB64(), spk), SignatureError);
  assert.equal(spkSignedBytes(7, new Uint8Array(32)).length, 'spk|7|'.length + 32);
});

test('the stored record round-trips keys, ids and counters', () => {
  const id = Identity.generate(T0);
  id.rotateSpk(T0 + 5);
  id.newOpks(4);
  id.opks.delete(2);
  const back = Identity.fromDict(JSON.parse(JSON.stringify(id.toDict())));
  assert.equal(back.signPubB64(), id.signPubB64());
  assert.equal(back.curSpk, 2);
  assert.equal(back.nextOpk, 5);
  assert.deepEqual([...back.opks.keys()], [1, 3, 4]);
  assert.deepEqual(back.spkPublic(1).pub, id.spkPublic(1).pub);
  assert.deepEqual(back.spkCreated, id.spkCreated);
  assert.deepEqual(back.toDict(), id.toDict());
  for (const missing of ['spks', 'spk_created', 'opks']) {
    const d = id.toDict();
    delete d[missing];
    assert.throws(() => Identity.fromDict(d), Error, missing);
  }
});

test('the safety number is the first 40 hex digits of SHA-256 in 8 upper-case groups of 5', () => {
  const id = Identity.generate();
  const pub = id.signPubB64();
  const sn = safetyNumber(pub);
  assert.equal(sn.length, 47);
  assert.match(sn, /^[0-9A-F]{5}( [0-9A-F]{5}){7}$/);
  const hex = createHash('sha256').update(b64decode(pub)).digest('hex').slice(0, 40).toUpperCase();
  assert.equal(sn.replaceAll(' ', ''), hex);
});
