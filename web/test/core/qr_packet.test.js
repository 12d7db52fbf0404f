import '../support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import zlib from 'node:zlib';
import { ServerError } from '../../src/core/errors.js';
import { Identity, SignatureError } from '../../src/core/identity.js';
import {
  QR_CONTENT_MAX, QR_PIECE_CHARS, cutQrPacket, openQrPacket, qrCheckCode, qrFetchPacket, qrLoginLink, qrOpenSession,
  sealQrPacket,
} from '../../src/core/qr_packet.js';
import { FP, scriptedServer as scripted } from '../support/one_shot_server.js';
import { b64, chachaOpen, chachaSeal, ed25519Public, ed25519Sign, ed25519Verify, x25519, x25519Public } from '../support/node_crypto.js';

const SID = 'Sess_ion-0001';

function newDevice() {
  const secret = crypto.randomBytes(32);
  return { secret: new Uint8Array(secret), pub: b64(x25519Public(secret)) };
}

function account(name = 'alice') {
  const identity = Identity.generate();
  const state = { identity: identity.toDict(), pins: {}, history: { [`@${name}`]: [{ id: 'a1', from: name, text: 'привет', ts: 1 }] }, settings: {}, outbox: [] };
  return { identity, content: { name, state } };
}

const isBadPacket = (e) => e instanceof ServerError && e.code === 'qr_bad_packet';

// The packet built with node's own crypto and zlib only, from the written description.
const nodeKey = (shared, sid) => Buffer.from(crypto.hkdfSync('sha256', shared, Buffer.alloc(32), `vusk-qr|${sid}`, 32));
const sigText = (sid, k, p) => Buffer.from(`vusk-qr-sig|${sid}|${k}|${p.e}|${p.n}|${p.c}`);

function nodeSeal(contentText, sid, pub, signSeed) {
  const eph = crypto.randomBytes(32);
  const nonce = crypto.randomBytes(12);
  const key = nodeKey(x25519(eph, Buffer.from(pub, 'base64')), sid);
  const p = { e: b64(x25519Public(eph)), n: b64(nonce), c: b64(chachaSeal(key, nonce, Buffer.from(sid), zlib.deflateSync(Buffer.from(contentText), { level: 6 }))) };
  p.s = b64(ed25519Sign(signSeed, sigText(sid, pub, p)));
  return b64(Buffer.from(JSON.stringify(p)));
}

function nodeOpen(secret, sid, packet) {
  const p = JSON.parse(Buffer.from(packet, 'base64').toString('utf8'));
  const key = nodeKey(x25519(Buffer.from(secret), Buffer.from(p.e, 'base64')), sid);
  const content = JSON.parse(zlib.inflateSync(chachaOpen(key, Buffer.from(p.n, 'base64'), Buffer.from(sid), Buffer.from(p.c, 'base64'))));
  const signPub = ed25519Public(Buffer.from(content.state.identity.sign, 'base64'));
  return { content, signed: ed25519Verify(signPub, sigText(sid, b64(x25519Public(Buffer.from(secret))), p), Buffer.from(p.s, 'base64')) };
}

test('the check code is the first four bytes of SHA-256 of sid|key, modulo 10,000, in four digits', () => {
  const key = 'q0ZkU9Hr5wW5yDqOp2D4lF7s5m7y0zjLrUwq2hFGnWs=';
  const cases = [
    ['AbCdEfGh', key, '7575'],
    ['Fixture_sid-0001', key, '5161'],
    // The key whose "+" lost its escape reads as a blank, and its code differs.
    ['Fixture_sid-0001', key.replace('=', ' '), '6353'],
    ['x'.repeat(24), `${'A'.repeat(43)}=`, '7234'],
    ['sid00027', `${'A'.repeat(43)}=`, '0031'],
  ];
  for (const [sid, pub, code] of cases) assert.equal(qrCheckCode(sid, pub), code, sid);
});

test('the login link carries the sid and the key escaped as a URL component', () => {
  assert.equal(qrLoginLink('AbCdEfGh', 'ab+/cd=='), 'ombrel://qr?s=AbCdEfGh&k=ab%2B%2Fcd%3D%3D');
});

test('a sealed packet opens with the new device key and names the key that signed it', () => {
  const dev = newDevice();
  const { identity, content } = account();
  const opened = openQrPacket(dev.secret, SID, sealQrPacket(content, SID, dev.pub, identity));
  assert.deepEqual(opened.content, content);
  assert.equal(opened.signPub, identity.signPubB64());
});

test('the code seals what node crypto and zlib open, and opens what they seal', () => {
  const dev = newDevice();
  const { identity, content } = account('bob');
  const theirs = nodeOpen(dev.secret, SID, sealQrPacket(content, SID, dev.pub, identity));
  assert.deepEqual(theirs, { content, signed: true });
  const seed = Buffer.from(content.state.identity.sign, 'base64');
  const ours = openQrPacket(dev.secret, SID, nodeSeal(JSON.stringify(content), SID, dev.pub, seed));
  assert.deepEqual(ours.content, content);
  assert.equal(ours.signPub, identity.signPubB64());
});

test('a packet that does not open is qr_bad_packet', () => {
  const dev = newDevice();
  const { identity, content } = account();
  const good = sealQrPacket(content, SID, dev.pub, identity);
  const parts = JSON.parse(Buffer.from(good, 'base64'));
  const repack = (p) => b64(Buffer.from(JSON.stringify(p)));
  const flip = (text) => b64(Buffer.from(text, 'base64').map((b, i) => (i === 3 ? b ^ 1 : b)));
  const seed = Buffer.from(content.state.identity.sign, 'base64');
  const sealRaw = (compressed) => {
    const eph = crypto.randomBytes(32);
    const nonce = crypto.randomBytes(12);
    const key = nodeKey(x25519(eph, Buffer.from(dev.pub, 'base64')), SID);
    const p = { e: b64(x25519Public(eph)), n: b64(nonce), c: b64(chachaSeal(key, nonce, Buffer.from(SID), compressed)) };
    p.s = b64(ed25519Sign(seed, sigText(SID, dev.pub, p)));
    return repack(p);
  };
  // A whole, signed account past the limit by one byte, from a few kilobytes of zlib.
  const whole = JSON.stringify({ ...content, pad: '' });
  const bomb = zlib.deflateSync(Buffer.from(whole.replace('"pad":""', `"pad":"${'x'.repeat(QR_CONTENT_MAX + 1 - Buffer.byteLength(whole))}"`)), { level: 9 });
  const cases = [
    ['not base64', '%%%'],
    ['not JSON', b64(Buffer.from('{"e":'))],
    ['no ciphertext', repack({ e: parts.e, n: parts.n, s: parts.s })],
    ['a changed ciphertext', repack({ ...parts, c: flip(parts.c) })],
    ['another ephemeral key', repack({ ...parts, e: b64(x25519Public(crypto.randomBytes(32))) })],
    ['an ephemeral key of 31 bytes', repack({ ...parts, e: b64(crypto.randomBytes(31)) })],
    ['no zlib inside', sealRaw(Buffer.from(JSON.stringify(content)))],
    ['cut zlib inside', sealRaw(zlib.deflateSync(Buffer.from(JSON.stringify(content))).subarray(0, 40))],
    ['not JSON inside', sealRaw(zlib.deflateSync(Buffer.from('{"name":')))],
    ['content past 64 MiB', sealRaw(bomb)],
  ];
  for (const [what, packet] of cases) assert.throws(() => openQrPacket(dev.secret, SID, packet), isBadPacket, what);
  // Sealed for another session, or for another device.
  assert.throws(() => openQrPacket(dev.secret, 'Other_session1', good), isBadPacket);
  assert.throws(() => openQrPacket(newDevice().secret, SID, good), isBadPacket);
});

test('a packet not signed by the identity it carries fails with SignatureError', () => {
  const dev = newDevice();
  const { identity, content } = account();
  const other = Identity.generate();
  const parts = JSON.parse(Buffer.from(sealQrPacket(content, SID, dev.pub, identity), 'base64'));
  const repack = (p) => b64(Buffer.from(JSON.stringify(p)));
  const cases = [
    ['without s', repack({ e: parts.e, n: parts.n, c: parts.c })],
    ['s of another account', sealQrPacket(content, SID, dev.pub, other)],
    ['s over another session', repack({ ...parts, s: b64(identity.sign(sigText('Other_session1', dev.pub, parts))) })],
    ['s over another key', repack({ ...parts, s: b64(identity.sign(sigText(SID, newDevice().pub, parts))) })],
    ['s that is no text', repack({ ...parts, s: 5 })],
    ['no identity inside', sealQrPacket({ name: 'alice', state: {} }, SID, dev.pub, identity)],
  ];
  for (const [what, packet] of cases) assert.throws(() => openQrPacket(dev.secret, SID, packet), SignatureError, what);
});

test('a packet goes in pieces of 150,000 characters, at most 40', () => {
  const cases = [
    [1, 1, 1],
    [QR_PIECE_CHARS, 1, QR_PIECE_CHARS],
    [QR_PIECE_CHARS + 1, 2, 1],
    [40 * QR_PIECE_CHARS, 40, QR_PIECE_CHARS],
  ];
  for (const [size, count, last] of cases) {
    const pieces = cutQrPacket('x'.repeat(size));
    assert.deepEqual([pieces.length, pieces.at(-1).length, pieces.join('').length], [count, last, size], String(size));
  }
  assert.throws(() => cutQrPacket('x'.repeat(40 * QR_PIECE_CHARS + 1)), (e) => e instanceof ServerError && e.code === 'qr_too_big');
});

test('opening a session refuses a sid the link parser would refuse', async () => {
  const cases = [
    [{ t: 'qr_sid', sid: 'Good_sid-1' }, 'Good_sid-1'],
    [{ t: 'qr_sid', sid: 12345678 }, '12345678'],
    [{ t: 'qr_sid', sid: 'short7x' }, 'unknown'],
    [{ t: 'qr_sid', sid: 'x'.repeat(25) }, 'unknown'],
    [{ t: 'qr_sid', sid: 'has space1' }, 'unknown'],
    [{ t: 'qr_sid', sid: 'Good_sid-1&k=x' }, 'unknown'],
    [{ t: 'error', code: 'rate_limited' }, 'rate_limited'],
    [{}, 'unknown'],
  ];
  for (const [reply, want] of cases) {
    const { platform, seen } = scripted(() => reply);
    const run = qrOpenSession(platform, 'h', 1, FP);
    if (reply.t === 'qr_sid' && want !== 'unknown') {
      const session = await run;
      assert.equal(session.sid, want);
      assert.equal(seen[0].pub, session.pub);
      assert.deepEqual(b64(x25519Public(Buffer.from(session.priv))), session.pub);
    } else {
      await assert.rejects(run, (e) => e instanceof ServerError && e.code === want, JSON.stringify(reply));
    }
  }
});

test('fetching collects every piece in order, one connection each, and refuses bad pieces at once', async () => {
  const pieces = ['aa', 'bb', 'c'];
  const serve = (over = {}) => (m) => over[m.i] ?? { t: 'qr_part', d: pieces[m.i], total: pieces.length };
  {
    const { platform, seen } = scripted(serve());
    assert.equal(await qrFetchPacket(platform, 'h', 1, FP, SID), 'aabbc');
    assert.deepEqual(seen.map((m) => [m.t, m.sid, m.i]), [['qr_get', SID, 0], ['qr_get', SID, 1], ['qr_get', SID, 2]]);
  }
  {
    const { platform } = scripted(() => ({ t: 'qr_wait' }));
    assert.equal(await qrFetchPacket(platform, 'h', 1, FP, SID), null);
  }
  const big = 'x'.repeat(QR_PIECE_CHARS + 1);
  const cases = [
    ['total 0', { 0: { t: 'qr_part', d: 'aa', total: 0 } }, 'qr_bad_packet', 1],
    ['total 41', { 0: { t: 'qr_part', d: 'aa', total: 41 } }, 'qr_bad_packet', 1],
    ['total 2.5', { 0: { t: 'qr_part', d: 'aa', total: 2.5 } }, 'qr_bad_packet', 1],
    ['total as text', { 0: { t: 'qr_part', d: 'aa', total: '3' } }, 'qr_bad_packet', 1],
    ['a first piece too long', { 0: { t: 'qr_part', d: big, total: 3 } }, 'qr_bad_packet', 1],
    ['a later piece too long', { 1: { t: 'qr_part', d: big, total: 3 } }, 'qr_bad_packet', 2],
    ['a piece that is no text', { 1: { t: 'qr_part', d: 7, total: 3 } }, 'qr_bad_packet', 2],
    ['a wait for a later piece', { 1: { t: 'qr_wait' } }, 'unknown', 2],
    ['an error for a later piece', { 2: { t: 'error', code: 'not_found' } }, 'not_found', 3],
    ['a first reply without t or code', { 0: {} }, 'unknown', 1],
  ];
  for (const [what, over, code, asked] of cases) {
    const { platform, seen } = scripted(serve(over));
    await assert.rejects(qrFetchPacket(platform, 'h', 1, FP, SID), (e) => e instanceof ServerError && e.code === code, what);
    assert.equal(seen.length, asked, `${what}: nothing more is asked for`);
  }
});
