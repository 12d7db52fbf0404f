import '../support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { AccountEngine } from '../../src/app/account_engine.js';
import { b64encode } from '../../src/core/bytes.js';
import { ServerError } from '../../src/core/errors.js';
import { x25519Public } from '../../src/core/identity.js';
import { openQrPacket } from '../../src/core/qr_packet.js';
import { memoryPlatform } from '../support/memory_platform.js';

const SID = 'Approve_sid-1';

async function account() {
  const platform = memoryPlatform();
  const engine = await AccountEngine.open(platform, 'ann', 'ann', undefined, {});
  const sent = [];
  engine.request = async (m) => {
    sent.push(m);
    return { t: 'ok' };
  };
  return { platform, engine, sent };
}

function newDevice() {
  const secret = new Uint8Array(crypto.randomBytes(32));
  return { secret, pub: b64encode(x25519Public(secret)) };
}

test('approval leaves the whole state at the server in order and hands the waiting messages over', async () => {
  const { platform, engine, sent } = await account();
  engine.addHistory('@bob', 'ann', 'привет', 1);
  engine.outbox.push({ to: 'bob', p: { k: 'm', id: 'a1', t: 'ждёт' }, ts: 1 });
  // A message queued while the pieces go out is not in the packet: it stays here.
  const later = { to: 'bob', p: { k: 'm', id: 'a2', t: 'позже' }, ts: 2 };
  const request = engine.request;
  engine.request = async (m) => {
    if (m.i === 0) engine.outbox.push(later);
    return request(m);
  };
  const dev = newDevice();
  await engine.qrApprove(SID, dev.pub);
  assert.deepEqual(sent.map((m) => [m.t, m.sid, m.i, m.total]), [['qr_put', SID, 0, 1]]);
  const { content, signPub } = openQrPacket(dev.secret, SID, sent.map((m) => m.d).join(''));
  assert.equal(content.name, 'ann');
  assert.equal(signPub, engine.identity.signPubB64());
  assert.deepEqual(content.state.outbox.map((i) => i.p.id), ['a1']);
  assert.deepEqual(content.state.history['@bob'].map((r) => r.text), ['привет']);
  assert.deepEqual(engine.outbox, [later]);
  await engine.saveP;
  assert.deepEqual(JSON.parse(platform.files.get('ann/vault.json')).plain.outbox, [later]);
});

test('a packet over 40 pieces is refused before anything is sent; a refused piece keeps the outbox', async () => {
  const { engine, sent } = await account();
  // Random text does not compress: well over 6,000,000 characters once sealed.
  engine.addHistory('@bob', 'ann', crypto.randomBytes(3_600_000).toString('base64'), 1, {}, false);
  await assert.rejects(engine.qrApprove(SID, newDevice().pub), (e) => e instanceof ServerError && e.code === 'qr_too_big');
  assert.deepEqual(sent, []);

  const small = await account();
  small.engine.outbox.push({ to: 'bob', p: { k: 'm', id: 'b1', t: 'x' }, ts: 1 });
  small.engine.request = async () => {
    throw new ServerError('not_found');
  };
  await assert.rejects(small.engine.qrApprove(SID, newDevice().pub), (e) => e.code === 'not_found');
  assert.equal(small.engine.outbox.length, 1);
});
