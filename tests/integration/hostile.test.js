// A scripted TLS server of the test's own: the engine logs in, then the server sends what no
// honest server would. Each is refused with a clear warning or log line, nothing crashes, and the
// next genuine message still arrives.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { FramedClient, encodeFrame } from '../devserver/server.js';
import { makeCert, startTlsServer } from '../../web/test/support/tls_fixture.js';
import { TestAccount, waitFor } from './support.js';
import { NodePeer } from './peer.js';

const b64 = (bytes) => Buffer.from(bytes).toString('base64');

// Speaks just enough of the server's side: login, one-time prekey upload, lookups of the peers
// it knows, acknowledgements. `current` is the newest logged-in connection.
function scriptedServer(peers) {
  const state = { current: null, acks: [], opks: [], logins: 0 };
  const serve = async (c) => {
    for (;;) {
      let m;
      try {
        m = await c.next(120_000);
      } catch {
        return;
      }
      if (m === null) return;
      if (m.t === 'hello') c.send({ t: 'challenge', nonce: b64(crypto.randomBytes(32)) });
      else if (m.auth === 1) {
        state.logins += 1;
        state.current = c;
        c.send({ t: 'ok', opk_left: 0 });
      } else if (m.t === 'upload_opks') {
        state.opks.push(...m.opks);
        c.send({ t: 'ok' });
      } else if (m.t === 'lookup') {
        const p = peers.get(m.user);
        c.send(p ? { t: 'keys', user: m.user, sign_pub: b64(p.signPub), spk: p.spk() } : { t: 'error', code: 'unknown_user' });
      } else if (m.t === 'ack') state.acks.push(m.id);
      else if (m.t !== 'eph') c.send({ t: 'ok' });
    }
  };
  return { state, onSocket: (sock) => serve(new FramedClient(sock)) };
}

test('hostile pushes are refused with warnings, no crash, and the next genuine message arrives', async (t) => {
  const certs = makeCert();
  const fingerprint = crypto.createHash('sha256').update(certs.der).digest('hex');
  const mallory = new NodePeer('mallory');
  const { state, onSocket } = scriptedServer(new Map([[mallory.name, mallory]]));
  const srv = await startTlsServer(certs, onSocket);
  t.after(() => srv.close());
  const server = { port: srv.port, fingerprint };

  const v = await TestAccount.open('victim');
  await v.login(server);
  await waitFor(() => state.opks.length === 50, 'the one-time prekeys uploaded');
  const mySpk = v.engine.identity.spkPublic();
  const genuine = (id, text, opk = null) => ({ t: 'msg', id, from: mallory.name, env: mallory.seal(v.name, mySpk, opk, { k: 'm', id, t: text }) });
  const chat = `@${mallory.name}`;
  const push = (m) => state.current.send(m);
  const acked = (id) => waitFor(() => state.acks.includes(id), `the acknowledgement of ${id}`);

  const first = genuine('g1', 'настоящее', state.opks[0]);
  push(first);
  await acked('g1');
  assert.equal(v.find(chat, 'g1')?.text, 'настоящее');

  const rejected = (from) => `Отклонено повреждённое или поддельное сообщение от ${from}`;
  const cases = [
    { what: 'an envelope that is a number', m: { t: 'msg', id: 'h1', from: mallory.name, env: 5 }, warn: rejected(mallory.name) },
    { what: 'envelope fields of the wrong types', m: { t: 'msg', id: 'h2', from: mallory.name, env: { eph: 1, spk: 'x', opk: {}, nonce: [], ct: null } }, warn: rejected(mallory.name) },
    {
      what: 'a readable envelope whose fields are of the wrong types',
      m: { t: 'msg', id: 'h7', from: mallory.name, env: { ...first.env, nonce: b64(crypto.randomBytes(12)), spk: mySpk.id, opk: null, eph: 12345, ct: 'не base64' } },
      warn: rejected(mallory.name),
    },
    { what: 'a sender that is not a text', m: { t: 'msg', id: 'h3', from: 7, env: first.env }, warn: null },
    {
      what: 'a push sealed for another account',
      m: { t: 'msg', id: 'h4', from: mallory.name, env: mallory.seal('carol', mySpk, null, { k: 'm', id: 'h4', t: 'не тебе' }) },
      warn: rejected(mallory.name),
    },
    { what: 'a replayed message', m: { ...first }, warn: null },
    { what: 'a replayed envelope under a new id', m: { ...first, id: 'h6' }, warn: null },
  ];
  for (const c of cases) {
    const warnings = v.warnings.length;
    push(c.m);
    await acked(c.m.id);
    if (c.warn) assert.ok(v.warnings.slice(warnings).includes(c.warn), `${c.what}: ${JSON.stringify(v.warnings.slice(warnings))}`);
  }
  assert.deepEqual(v.chat(chat).map((m) => m.id), ['g1'], 'nothing but the genuine message was stored');

  // Frames that are no push at all: neither a crash nor taken as a message.
  for (const body of ['null', '[1,2,3]', '"text"', '5', '{"t":"msg"}', '{"t":"eph"}', '{"t":"eph","from":"mallory","d":null}']) {
    state.current.sendRaw(encodeFrame(body));
  }
  push(genuine('g2', 'после мусора'));
  await acked('g2');
  assert.equal(v.find(chat, 'g2')?.text, 'после мусора');
  assert.equal(v.engine.alive(), true);

  // An oversize frame ends the connection; after a reconnect the next message arrives.
  const old = state.current;
  const head = Buffer.alloc(4);
  head.writeUInt32BE(1048577);
  old.sendRaw(Buffer.concat([head, Buffer.alloc(1024, 0x20)]));
  await waitFor(() => !v.engine.alive(), 'the connection closed');
  await v.reconnect(server);
  assert.notEqual(state.current, old);
  push(genuine('g3', 'после переподключения'));
  await acked('g3');
  assert.deepEqual(v.chat(chat).map((m) => [m.id, m.text]), [['g1', 'настоящее'], ['g2', 'после мусора'], ['g3', 'после переподключения']]);
  assert.equal(state.logins, 2);
});
