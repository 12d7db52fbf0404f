// Sign-up, login, keys, store-and-forward and every refusal around them, against the running
// development server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  Conn, FINGERPRINT, Identity, account, control, env, login, oneShot, opks, register, sleep, uniqueName,
} from './support.js';

test('two accounts sign up, log in, publish keys and look each other up', async () => {
  const alice = await account('alice');
  const bob = await account('bob');
  assert.equal(alice.conn.fingerprint, FINGERPRINT);

  // A brand-new account holds no one-time prekeys: the first login uploads 50.
  assert.deepEqual(await alice.conn.request({ t: 'upload_opks', opks: opks(1, 50) }), { t: 'ok' });
  const again = await login(alice.name, alice.id);
  assert.equal(again.reply.opk_left, 50);
  again.conn.destroy();

  const keys = await bob.conn.request({ t: 'lookup', user: alice.name });
  assert.equal(keys.t, 'keys');
  assert.equal(keys.user, alice.name);
  assert.equal(keys.sign_pub, alice.id.signPub);
  assert.deepEqual(Object.keys(keys.spk).sort(), ['id', 'pub', 'sig']);

  // One-time prekeys are handed out once each, lowest id first, then null.
  const first = await bob.conn.request({ t: 'opk', user: alice.name });
  assert.equal(first.opk.id, 1);
  assert.equal((await bob.conn.request({ t: 'opk', user: alice.name })).opk.id, 2);
  assert.deepEqual((await bob.conn.request({ t: 'opk', user: bob.name })).opk, null);

  const spk = alice.id.spk(2);
  assert.deepEqual(await alice.conn.request({ t: 'set_spk', spk }), { t: 'ok' });
  assert.deepEqual((await bob.conn.request({ t: 'lookup', user: alice.name })).spk, spk);
  // A prekey whose signature does not verify is refused.
  assert.equal((await alice.conn.request({ t: 'set_spk', spk: { ...alice.id.spk(3), id: 4 } })).code, 'bad_request');
  alice.conn.destroy();
  bob.conn.destroy();
});

test('the login works over TLS 1.2 alone as well', async () => {
  const name = uniqueName('tls');
  const id = new Identity();
  assert.equal((await register(name, id)).t, 'registered');
  const c = await Conn.open({ maxVersion: 'TLSv1.2' });
  assert.equal(c.sock.getProtocol(), 'TLSv1.2');
  const ch = await c.request({ t: 'hello', user: name, dev: { id: '0'.repeat(24), os: '', name: '', ver: '10.46' } });
  assert.equal((await c.request(id.proof(ch.nonce))).t, 'ok');
  c.destroy();
});

test('a message queued while the recipient is away arrives at login, again until acked', async () => {
  const alice = await account('qa');
  const bobName = uniqueName('qb');
  const bobId = new Identity();
  await register(bobName, bobId);
  const e1 = env(1);
  const e2 = env(2);
  assert.deepEqual(await alice.conn.request({ t: 'send', to: bobName, env: e1 }), { t: 'ok' });
  assert.deepEqual(await alice.conn.request({ t: 'send', to: bobName, env: e2 }), { t: 'ok' });

  let bob = await login(bobName, bobId);
  const m1 = await bob.conn.next();
  const m2 = await bob.conn.next();
  assert.deepEqual([m1.t, m1.from, m1.env], ['msg', alice.name, e1]);
  assert.deepEqual([m2.t, m2.from, m2.env], ['msg', alice.name, e2]);
  bob.conn.send({ t: 'ack', id: m1.id });
  assert.ok(await bob.conn.silent(), 'an ack gets no reply');
  bob.conn.destroy();

  // Only the message that was not acked comes again, with the same id.
  bob = await login(bobName, bobId);
  const again = await bob.conn.next();
  assert.equal(again.id, m2.id);
  assert.deepEqual(again.env, e2);
  assert.ok(await bob.conn.silent());

  // A live message is pushed at once; acks of an earlier session still count.
  const e3 = env(3);
  await alice.conn.request({ t: 'send', to: bobName, env: e3 });
  const live = await bob.conn.next();
  assert.deepEqual(live.env, e3);
  const newer = await login(bobName, bobId);  // the old session is still open
  const redelivered = [await newer.conn.next(), await newer.conn.next()].map((m) => m.id);
  assert.deepEqual(redelivered, [m2.id, live.id]);
  bob.conn.send({ t: 'ack', id: m2.id });
  newer.conn.send({ t: 'ack', id: live.id });
  await newer.conn.request({ t: 'presence', users: [] });  // the acks are processed in order
  const e4 = env(4);
  await alice.conn.request({ t: 'send', to: bobName, env: e4 });
  assert.deepEqual((await newer.conn.next()).env, e4, 'pushes go to the newest session');
  assert.ok(await bob.conn.silent());
  const info = await control('user', { user: bobName });
  assert.equal(info.queued, 1);
  for (const c of [alice.conn, bob.conn, newer.conn]) c.destroy();
});

test('a queue larger than what a connection may hold in writing drains whole at login', async () => {
  const alice = await account('big');
  const bobName = uniqueName('big');
  const bobId = new Identity();
  await register(bobName, bobId);
  // 70 messages of about 1 MB each: more than a connection buffers for a slow reader.
  const sent = [];
  for (let i = 0; i < 70; i += 1) {
    const e = env(750_000);
    assert.deepEqual(await alice.conn.request({ t: 'send', to: bobName, env: e }, 30000), { t: 'ok' });
    sent.push(e.nonce);
  }
  const bob = await login(bobName, bobId);
  assert.ok(bob.conn, 'the login succeeds');
  // A message sent while the queue drains comes after it, once.
  const late = env(1);
  assert.deepEqual(await alice.conn.request({ t: 'send', to: bobName, env: late }), { t: 'ok' });
  sent.push(late.nonce);
  const got = [];
  for (let i = 0; i < sent.length; i += 1) {
    const m = await bob.conn.next(30000);
    assert.ok(m, `message ${i} arrived before the connection closed`);
    assert.equal(m.t, 'msg');
    got.push(m);
  }
  assert.deepEqual(got.map((m) => m.env.nonce), sent, 'every message, in queue order');
  assert.ok(await bob.conn.silent(), 'nothing twice');
  for (const m of got) bob.conn.send({ t: 'ack', id: m.id });
  await bob.conn.request({ t: 'presence', users: [] });
  assert.equal((await control('user', { user: bobName })).queued, 0);
  alice.conn.destroy();
  bob.conn.destroy();
});

test('a device named in hello is stored only once the proof holds', async () => {
  const name = uniqueName('dev');
  const id = new Identity();
  await register(name, id);
  const dev = (n) => ({ id: `${n}`.repeat(24), os: 'Linux', name: 'test', ver: '10.46' });
  // hello alone, then a wrong proof: neither stores its device.
  const c = await Conn.open();
  assert.equal((await c.request({ t: 'hello', user: name, dev: dev(1) })).t, 'challenge');
  c.destroy();
  const d = await Conn.open();
  await d.request({ t: 'hello', user: name, dev: dev(2) });
  assert.equal((await d.request(new Identity().proof(Buffer.alloc(32).toString('base64')))).code, 'auth_failed');
  d.destroy();
  assert.deepEqual((await control('user', { user: name })).devices, []);
  const ok = await login(name, id, dev(3));
  assert.deepEqual((await control('user', { user: name })).devices, ['3'.repeat(24)]);
  ok.conn.destroy();
});

test('spraying fresh names and addresses past what the server remembers lifts no limit in force', async () => {
  const spray = 10_050;  // more keys than the server keeps about callers it does not know
  const c = await Conn.open();
  // An address at its limit of codes, and an account blocked after five wrong proofs.
  const victim = `${uniqueName('v')}@example.org`;
  const asks = await c.batch(Array.from({ length: 6 }, () => ({ t: 'reg_email', email: victim })));
  assert.deepEqual(asks.map((r) => r.t === 'code_sent' ? 'sent' : r.code), ['sent', 'sent', 'sent', 'sent', 'sent', 'rate_limited']);
  const blockedName = uniqueName('v');
  const blockedId = new Identity();
  await register(blockedName, blockedId);
  for (let i = 0; i < 5; i += 1) {
    const ch = await c.request({ t: 'hello', user: blockedName, dev: {} });
    await c.request(new Identity().proof(ch.nonce));
  }
  assert.equal((await login(blockedName, blockedId)).reply.code, 'blocked');

  const codes = await c.batch(Array.from({ length: spray }, (_, i) => ({ t: 'reg_email', email: `s${i}-${blockedName}@example.org` })), 30000);
  assert.ok(codes.every((r) => r.t === 'code_sent'));
  const id = new Identity();
  const spk = id.spk(1);
  const invites = await c.batch(Array.from({ length: spray }, (_, i) => ({ t: 'register', user: `s${i}_${blockedName}`.slice(0, 32), invite: 'no-such-invite', sign_pub: id.signPub, spk })), 30000);
  assert.ok(invites.every((r) => r.code === 'bad_invite'));

  assert.equal((await c.request({ t: 'reg_email', email: victim })).code, 'rate_limited', 'the address is still limited');
  assert.equal((await login(blockedName, blockedId)).reply.code, 'blocked', 'the account is still blocked');
  c.destroy();
  await control('advance_time', { seconds: 601 });
  assert.equal((await login(blockedName, blockedId)).reply.t, 'ok', 'limits end with their time');
});

test('typing notices are relayed to an online recipient and never answered', async () => {
  const a = await account('ta');
  const b = await account('tb');
  a.conn.send({ t: 'eph', to: b.name, d: { k: 'typing', chat: `@${a.name}` } });
  assert.deepEqual(await b.conn.next(), { t: 'eph', from: a.name, d: { k: 'typing', chat: `@${a.name}` } });
  // A client cannot fake the support notice, and a bad eph is dropped without a reply.
  a.conn.send({ t: 'eph', to: b.name, d: { k: 'support' } });
  a.conn.send({ t: 'eph', to: 5, d: 'x' });
  assert.ok(await b.conn.silent());
  assert.ok(await a.conn.silent());
  a.conn.destroy();
  b.conn.destroy();
});

test('sign-up and login refusals carry their codes', async () => {
  const id = new Identity();
  const name = uniqueName('ref');
  assert.equal((await register(name, id)).t, 'registered');
  const cases = [
    [{ t: 'register', user: 'A', invite: '', sign_pub: id.signPub, spk: id.spk() }, 'bad_name'],
    [{ t: 'register', user: 'com1.x', invite: '', sign_pub: id.signPub, spk: id.spk() }, 'bad_name'],
    [{ t: 'register', user: name, invite: '', sign_pub: id.signPub, spk: id.spk() }, 'name_taken'],
    [{ t: 'register', user: 'ombrel', invite: '', sign_pub: id.signPub, spk: id.spk() }, 'name_taken'],
    [{ t: 'register', user: uniqueName('x'), invite: 'no-such-invite', sign_pub: id.signPub, spk: id.spk() }, 'bad_invite'],
    [{ t: 'hello', user: 'a..b', dev: {} }, 'bad_name'],
    [{ t: 'hello', user: uniqueName('nobody'), dev: {} }, 'unknown_user'],
    [{ t: 'reset', user: uniqueName('nobody'), code: '1', sign_pub: id.signPub, spk: id.spk() }, 'unknown_user'],
    [{ t: 'reset', user: name, code: '12345678', sign_pub: id.signPub, spk: id.spk() }, 'reset_expired'],
  ];
  for (const [msg, code] of cases) assert.equal((await oneShot(msg)).code, code, JSON.stringify(msg));

  // A wrong key answers auth_failed; five failures block the name for five minutes.
  const stranger = new Identity();
  for (let i = 0; i < 4; i += 1) assert.equal((await login(name, stranger)).reply.code, 'auth_failed');
  assert.equal((await login(name, stranger)).reply.code, 'blocked');
  assert.equal((await login(name, id)).reply.code, 'blocked');
  await control('advance_time', { seconds: 301 });
  assert.equal((await login(name, id)).reply.t, 'ok');
});

test('sign-up with an invite, and closed sign-up without one', async () => {
  const id = new Identity();
  const { code } = await control('add_invite');
  await control('signup', { mode: 'invite' });
  try {
    assert.equal((await register(uniqueName('inv'), id)).code, 'closed');
    assert.equal((await register(uniqueName('inv'), id, { invite: code })).t, 'registered');
    assert.equal((await register(uniqueName('inv'), id, { invite: code })).code, 'bad_invite', 'an invite is used once');
  } finally {
    await control('signup', { mode: 'open' });
  }
});

test('sign-up with an e-mail code', async () => {
  const email = `${uniqueName('m')}@example.org`;
  for (const [addr, code] of [['no-at-sign', 'bad_email'], ['a@b', 'bad_email'], [' x@y.z', 'bad_email']])
    assert.equal((await oneShot({ t: 'reg_email', email: addr })).code, code);
  assert.deepEqual(await oneShot({ t: 'reg_email', email }), { t: 'code_sent' });
  const { code } = await control('email_code', { email });
  assert.match(code, /^\d{6}$/);
  const id = new Identity();
  const base = { t: 'register', invite: '', sign_pub: id.signPub, spk: id.spk() };
  assert.equal((await oneShot({ ...base, user: uniqueName('e'), email: 'bad', code })).code, 'bad_email');
  assert.equal((await oneShot({ ...base, user: uniqueName('e'), email: `x${email}`, code })).code, 'code_expired');
  const wrong = code === '000000' ? '111111' : '000000';
  assert.equal((await oneShot({ ...base, user: uniqueName('e'), email, code: wrong })).code, 'bad_code');
  const name = uniqueName('e');
  assert.equal((await oneShot({ ...base, user: name, email, code })).t, 'registered');
  assert.equal((await oneShot({ t: 'reg_email', email })).code, 'email_taken');
  assert.equal((await oneShot({ ...base, user: uniqueName('e'), email, code })).code, 'email_taken');

  // Codes expire; and asking too often is refused.
  const other = `${uniqueName('m')}@example.org`;
  await oneShot({ t: 'reg_email', email: other });
  const late = (await control('email_code', { email: other })).code;
  await control('advance_time', { seconds: 16 * 60 });
  assert.equal((await oneShot({ ...base, user: uniqueName('e'), email: other, code: late })).code, 'code_expired');
  // The server's mail never fails by itself; the knob makes it.
  await control('inject', { t: 'reg_email', code: 'mail_failed' });
  assert.equal((await oneShot({ t: 'reg_email', email: `${uniqueName('m')}@example.org` })).code, 'mail_failed');
  const busy = `${uniqueName('m')}@example.org`;
  for (let i = 0; i < 5; i += 1) assert.equal((await oneShot({ t: 'reg_email', email: busy })).t, 'code_sent');
  assert.equal((await oneShot({ t: 'reg_email', email: busy })).code, 'rate_limited');
});

test('a reset code from support replaces the keys and burns after five wrong tries', async () => {
  const a = await account('rs');
  await a.conn.request({ t: 'upload_opks', opks: opks(1, 5) });
  a.conn.destroy();
  const fresh = new Identity();
  const reset = (code) => oneShot({ t: 'reset', user: a.name, code, sign_pub: fresh.signPub, spk: fresh.spk() });
  const { code } = await control('reset_code', { user: a.name });
  assert.equal((await reset(`${code}9`)).code, 'bad_reset');
  assert.deepEqual(await reset(code), { t: 'registered' });
  assert.equal((await login(a.name, a.id)).reply.code, 'auth_failed');
  const { reply, conn } = await login(a.name, fresh);
  assert.equal(reply.opk_left, 0, 'the old one-time prekeys are gone');
  conn.destroy();

  const second = (await control('reset_code', { user: a.name })).code;
  for (let i = 0; i < 5; i += 1) assert.equal((await reset('00000000')).code, 'bad_reset');
  assert.equal((await reset(second)).code, 'blocked');
  await control('advance_time', { seconds: 301 });
  assert.equal((await reset(second)).code, 'reset_expired', 'the burnt code is gone');
});

test('banned, muted and full queues are refused', async () => {
  const a = await account('ban');
  const b = await account('ban');
  await control('flags', { user: a.name, muted: true });
  assert.equal((await a.conn.request({ t: 'send', to: b.name, env: env() })).code, 'muted');
  await control('flags', { user: a.name, muted: false });
  assert.equal((await a.conn.request({ t: 'send', to: uniqueName('none'), env: env() })).code, 'unknown_user');
  assert.equal((await a.conn.request({ t: 'lookup', user: uniqueName('none') })).code, 'unknown_user');
  assert.equal((await a.conn.request({ t: 'opk', user: uniqueName('none') })).code, 'unknown_user');

  await control('limits', { queue_limit: 1 });
  try {
    const far = uniqueName('far');
    await register(far);
    assert.equal((await a.conn.request({ t: 'send', to: far, env: env() })).t, 'ok');
    assert.equal((await a.conn.request({ t: 'send', to: far, env: env() })).code, 'queue_full');
  } finally {
    await control('limits', { queue_limit: 5000 });
  }

  const older = b.conn;
  const newer = (await login(b.name, b.id)).conn;
  await control('flags', { user: b.name, banned: true });
  await newer.closed;  // a ban ends the session
  assert.deepEqual(await older.request({ t: 'presence', users: [] }), { t: 'error', code: 'banned' });
  await older.closed;
  assert.equal((await login(b.name, b.id)).reply.code, 'banned');
  a.conn.destroy();
});

test('"user" counts the logged-in connections still open, not greeted or refused ones', async () => {
  const name = uniqueName('ses');
  const id = new Identity();
  await register(name, id);
  const sessions = async () => (await control('user', { user: name })).sessions;
  const whenSessions = async (n) => {
    for (let i = 0; i < 100 && (await sessions()) !== n; i += 1) await sleep(20);
    return sessions();
  };
  const greeted = await Conn.open();
  await greeted.request({ t: 'hello', user: name });
  const refused = await Conn.open();
  await refused.request({ t: 'hello', user: name });
  assert.equal((await refused.request(new Identity().proof(Buffer.alloc(32).toString('base64')))).code, 'auth_failed');
  assert.equal(await sessions(), 0);
  const first = await login(name, id);
  const second = await login(name, id);
  assert.equal(await sessions(), 2);
  first.conn.destroy();
  assert.equal(await whenSessions(1), 1);
  second.conn.destroy();
  assert.equal(await whenSessions(0), 0);
  greeted.destroy();
  refused.destroy();
});
