// The client's catalogue and this server agree: every request the client builds is known here
// and gets the reply type the client checks for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import '../../web/test/support/build_defines.js';
import * as p from '../../web/src/core/protocol.js';
import { Conn, Identity, account, oneShot, opks, uniqueName, x25519Pub } from './support.js';

test('every catalogued request built by the client is answered as the client expects', async () => {
  const a = await account('cat');
  const b = await account('cat');
  const expect = (msg, reply) => {
    const want = p.CATALOGUE[msg.t ?? 'proof'].reply;
    assert.notEqual(reply.code, 'bad_request', JSON.stringify(msg).slice(0, 80));
    assert.notEqual(reply.t, 'error', `${msg.t}: ${JSON.stringify(reply)}`);
    if (want) assert.equal(reply.t, want, msg.t);
    assert.ok(!p.isPush(reply), 'a reply is never a push kind');
  };

  // Login.
  const c = await Conn.open();
  const challenge = await c.request(p.hello(a.name, { id: 'f'.repeat(24) }));
  expect(p.hello(a.name, { id: '' }), challenge);
  const sig = a.id.sign(Buffer.from(p.proofBytes(Buffer.from(challenge.nonce, 'base64')))).toString('base64');
  expect(p.proof(sig), await c.request(p.proof(sig)));

  const { id: blob } = await c.request(p.blobBegin(10));
  const sid = (await oneShot(p.qrNew(x25519Pub()))).sid;
  const working = [
    p.uploadOpks(opks(1, 3)), p.setSpk(a.id.spk(2)), p.ping(), p.presence([b.name]), p.lookup(b.name), p.opk(b.name),
    p.send(b.name, { eph: 'e', spk: 1, opk: null, nonce: 'n', ct: 'c' }), p.blobBegin(5),
    p.blobChunk(blob, 0, Buffer.alloc(10).toString('base64')), p.blobEnd(blob, 1), p.blobGet(blob, 0), p.blobKeep(blob),
    p.getPrivacy(), p.setPrivacy({ about: 'none' }), p.setProfile('A', '', '', { estatus: '🙂', nfont: 'f1' }),
    p.profiles(b.name), p.findUsers('cat'), p.unameCheck('catname'), p.partner(), p.supSend('hello'), p.supGet(),
    p.updInfo(), p.qrPut(sid, 0, 1, 'piece'),
  ];
  for (const msg of working) expect(msg, await c.request(msg));
  c.send(p.ack('m1'));
  c.send(p.typing(b.name, `@${a.name}`));
  assert.ok(await c.silent(), 'no reply to ack and eph');
  c.destroy();

  const id = new Identity();
  const email = `${uniqueName('c')}@example.org`;
  const own = [p.regEmail(email), p.register(uniqueName('cat'), '', id.signPub, id.spk()), p.qrGet(sid, 0), p.supAnon('x', 'hi'), p.lookup(a.name)];
  for (const msg of own) expect(msg, await oneShot(msg));
  const { token } = await oneShot(p.supAnon('y', 'hi'));
  expect(p.supAnonGet(token), await oneShot(p.supAnonGet(token)));
  a.conn.destroy();
  b.conn.destroy();
});
