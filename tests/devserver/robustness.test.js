// Bad input never stops the server, and the timing and certificate knobs do what they say.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import tls from 'node:tls';
import { CONTROL_PORT, Conn, FINGERPRINT, PORT, account, control, controlToken, encodeFrame, env, login, oneShot } from './support.js';

const alive = async () => assert.deepEqual(await oneShot({ t: 'qr_get', sid: 'AAAAAAAAAAAAAAAA', i: 0 }), { t: 'error', code: 'not_found' });

test('malformed messages are answered with bad_request and the connection goes on', async () => {
  const c = await Conn.open();
  const cases = [
    Buffer.from('{not json'),
    Buffer.from('[1,2,3]'),
    Buffer.from('"text"'),
    Buffer.from([0xff, 0xfe, 0x7b, 0x7d]),
    Buffer.from(`${'['.repeat(5000)}${']'.repeat(5000)}`),
    Buffer.from(`{"t":"x","a":${'{"a":'.repeat(100)}1${'}'.repeat(100)}}`),
    Buffer.from(JSON.stringify({ t: 5 })),
    Buffer.from(JSON.stringify({ t: 'no_such_request' })),
    Buffer.from(JSON.stringify({ t: 'hello', user: 7 })),
    Buffer.from(JSON.stringify({ auth: 1, sig: 'AAAA' })),  // a proof before hello
    Buffer.from(JSON.stringify({ t: 'opk', user: 'abc' })),  // a working request before login
    Buffer.from(JSON.stringify({ t: 'register', user: 'abcd', sign_pub: 5, spk: [] })),
    Buffer.from(''),
  ];
  for (const body of cases) {
    c.sendRaw(encodeFrame(body));
    assert.deepEqual(await c.next(), { t: 'error', code: 'bad_request' }, body.toString('latin1').slice(0, 40));
  }
  assert.equal(c.isClosed, false);
  c.destroy();

  const a = await account('bad');
  const typed = [
    { t: 'send', to: ['x'], env: 'e' }, { t: 'blob_get', id: 5, idx: '0' }, { t: 'upload_opks', opks: 'x' },
    { t: 'presence', users: 'x' }, { t: 'profiles', users: [1] }, { t: 'set_privacy', priv: [] },
    { t: 'qr_put', sid: {}, i: 0, total: 1, d: 'x' }, { t: 'sup_get', after: 'x' }, { t: 'set_spk', spk: null },
    { t: 'upd_get', i: 1.5 }, { t: 'hello', user: a.name }, { t: 'set_profile', display: 5 },
  ];
  for (const m of typed) assert.equal((await a.conn.request(m)).t, 'error', JSON.stringify(m));
  // Messages that are never answered stay unanswered, however malformed.
  for (const m of [{ t: 'ack', id: `m${'9'.repeat(30)}` }, { t: 'ack', id: 'm99999999999999999' }, { t: 'ack' }, { t: 'eph', d: [] }]) a.conn.send(m);
  assert.ok(await a.conn.silent());
  assert.equal((await a.conn.request({ t: 'presence', users: [] })).t, 'ok');
  a.conn.destroy();
});

test('a frame over 1 MiB closes that connection only', async () => {
  const c = await Conn.open();
  const head = Buffer.alloc(4);
  head.writeUInt32BE(1048577);
  c.sendRaw(head);
  await c.closed;
  // Exactly 1 MiB is accepted.
  const d = await Conn.open();
  const body = Buffer.from(JSON.stringify({ t: 'no_such_request', pad: 'x'.repeat(1048576 - 40) }));
  d.sendRaw(encodeFrame(Buffer.concat([body, Buffer.from(' '.repeat(1048576 - body.length))])));
  assert.equal((await d.next()).code, 'bad_request');
  d.destroy();
  await alive();
});

test('frames split across writes and several frames in one write are read alike', async () => {
  const c = await Conn.open();
  const two = Buffer.concat([encodeFrame({ t: 'nope1' }), encodeFrame({ t: 'nope2' })]);
  for (const byte of two) { c.sendRaw(Buffer.from([byte])); }
  assert.equal((await c.next()).code, 'bad_request');
  assert.equal((await c.next()).code, 'bad_request');
  c.destroy();
});

test('probes, half-open clients and 200 clients dropping at once leave the server serving', async () => {
  // A plain TCP probe that sends no TLS byte.
  await new Promise((resolve) => { const s = net.connect(PORT, '127.0.0.1', () => { s.destroy(); resolve(); }); });
  // Garbage instead of a TLS handshake.
  await new Promise((resolve) => { const s = net.connect(PORT, '127.0.0.1', () => s.write('GET / HTTP/1.0\r\n\r\n')); s.on('close', resolve); s.on('error', () => {}); });
  // Half a frame, then silence: other clients are not held up.
  const half = await Conn.open();
  half.sendRaw(encodeFrame({ t: 'presence', users: [] }).subarray(0, 7));
  await alive();
  // A client that half-closes is closed by the server promptly.
  const closing = await Conn.open();
  const started = Date.now();
  closing.sock.end();
  await closing.closed;
  assert.ok(Date.now() - started < 3000);

  const socks = await Promise.all(Array.from({ length: 200 }, (_, i) => new Promise((resolve) => {
    const s = tls.connect({ host: '127.0.0.1', port: PORT, rejectUnauthorized: false }, () => {
      if (i % 2) s.write(encodeFrame({ t: 'hello', user: 'nobody_here' }));
      resolve(s);
    });
    s.on('error', () => resolve(s));
  })));
  for (const s of socks) s.destroy();
  const a = await account('after');
  assert.equal((await a.conn.request({ t: 'presence', users: [] })).t, 'ok');
  a.conn.destroy();
  half.destroy();
});

test('knobs: an error N times, a delayed reply, push coalesced with ok, pushes held back', async () => {
  const a = await account('kn');
  await control('inject', { t: 'presence', code: 'rate_limited', count: 2, user: a.name });
  const codes = [];
  for (let i = 0; i < 3; i += 1) codes.push((await a.conn.request({ t: 'presence', users: [] })).code ?? 'ok');
  assert.deepEqual(codes, ['rate_limited', 'rate_limited', 'ok']);

  await control('delay', { t: 'presence', ms: 400, user: a.name });
  const t0 = Date.now();
  a.conn.send({ t: 'presence', users: [] });
  a.conn.send({ t: 'get_privacy' });
  assert.equal((await a.conn.next()).users !== undefined, true);
  assert.ok(Date.now() - t0 >= 390, 'the reply waited');
  assert.ok((await a.conn.next()).priv, 'later replies keep their order');

  const b = await account('kn');
  b.conn.destroy();
  const e = env();
  await a.conn.request({ t: 'send', to: b.name, env: e });
  await control('coalesce', { user: b.name });
  const conn = await Conn.open();
  const ch = await conn.request({ t: 'hello', user: b.name, dev: {} });
  conn.send(b.id.proof(ch.nonce));
  const ok = await conn.next();
  const push = await conn.next();
  assert.deepEqual([ok.t, push.t], ['ok', 'msg']);
  assert.equal(ok.chunk, push.chunk, 'ok and the push arrived in one read');
  conn.destroy();

  await control('hold_pushes', { user: b.name });
  const held = await login(b.name, b.id);
  assert.ok(await held.conn.silent(300), 'nothing before the first request');
  held.conn.send({ t: 'lookup', user: a.name });
  const first = await held.conn.next();
  const second = await held.conn.next();
  assert.deepEqual([first.t, second.t], ['msg', 'keys'], 'the push comes while the lookup waits');
  held.conn.destroy();
  a.conn.destroy();
});

test('the served certificate can be swapped for a while and restored', async () => {
  const { fingerprint } = await control('swap_cert', { ttl: 60 });
  assert.match(fingerprint, /^[0-9a-f]{64}$/);
  assert.notEqual(fingerprint, FINGERPRINT);
  const c = await Conn.open();
  assert.equal(c.fingerprint, fingerprint);
  c.destroy();
  assert.equal((await control('restore_cert')).fingerprint, FINGERPRINT);
  const d = await Conn.open();
  assert.equal(d.fingerprint, FINGERPRINT);
  d.destroy();
});

test('a user whose keys are replaced presents the new keys', async () => {
  const a = await account('rk');
  const b = await account('rk');
  const { Identity } = await import('./support.js');
  const other = new Identity();
  await control('replace_keys', { user: b.name, sign_pub: other.signPub, spk: { ...other.spk(9), sig: Buffer.alloc(64).toString('base64') } });
  const keys = await a.conn.request({ t: 'lookup', user: b.name });
  assert.deepEqual([keys.sign_pub, keys.spk.id], [other.signPub, 9]);
  a.conn.destroy();
  b.conn.destroy();
});

test('the control port wants its token and keeps every knob in bounds', async () => {
  const raw = (line) => new Promise((resolve) => {
    const s = net.connect(CONTROL_PORT, '127.0.0.1', () => s.write(line));
    let data = '';
    s.on('data', (d) => { data += d; if (data.includes('\n')) { s.destroy(); resolve(JSON.parse(data)); } });
  });
  assert.deepEqual(await raw('{"op":"limits"}\n'), { ok: false, error: 'bad token' });
  assert.deepEqual(await raw('{"op":"limits","token":"wrong"}\n'), { ok: false, error: 'bad token' });
  const refused = [
    ['inject', { t: 'send', code: 'queue_full', count: 1001 }], ['inject', { t: 'send', code: 'Bad Code' }],
    ['delay', { t: 'send', ms: 120001 }], ['inject', { t: 'send', code: 'x', ttl: 3601 }],
    ['advance_time', { seconds: 31 * 86400 }], ['limits', { queue_limit: -1 }], ['drop', { t: 'send', nth: 0 }],
    ['no_such_op', {}],
  ];
  for (const [op, args] of refused) await assert.rejects(control(op, args), undefined, op);
  await control('clear_knobs');
});

test('the control port keeps no more than 64 KiB of a line until it has shown the token', async () => {
  // Writes `line` in pieces and gathers what comes back until the server closes or answers.
  const exchange = (line) => new Promise((resolve) => {
    const s = net.connect(CONTROL_PORT, '127.0.0.1', () => s.end(line));
    let data = '';
    s.on('data', (d) => { data += d; if (data.includes('\n')) { s.destroy(); resolve(JSON.parse(data)); } });
    s.on('error', () => {});
    s.on('close', () => resolve(data ? JSON.parse(data) : null));
  });
  const pad = 'x'.repeat(256 << 10);
  const token = JSON.stringify(controlToken());
  const cases = [
    ['no token, no line end', `{"op":"limits","pad":"${pad}`, { ok: false, error: 'bad token' }],
    ['the token after 64 KiB', `{"op":"limits","pad":"${pad}","token":${token}}\n`, { ok: false, error: 'bad token' }],
    ['a wrong token first', `{"token":"wrong","op":"limits","pad":"${pad}"}\n`, { ok: false, error: 'bad token' }],
  ];
  for (const [what, line, want] of cases) assert.deepEqual(await exchange(line), want, what);
  // The right token first: a long line is read whole.
  const answered = await exchange(`{"token":${token},"op":"limits","pad":"${pad}"}\n`);
  assert.equal(answered.ok, true);
  assert.equal(typeof answered.queue_limit, 'number');
});
