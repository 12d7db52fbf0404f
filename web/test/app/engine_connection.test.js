import '../support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AccountEngine } from '../../src/app/account_engine.js';
import { b64decode, b64encode, concatBytes, utf8Encode } from '../../src/core/bytes.js';
import { PinMismatch, ServerError } from '../../src/core/errors.js';
import { encodeFrame, FrameDecoder } from '../../src/core/frame.js';
import { verifySignature } from '../../src/core/identity.js';
import { certFingerprint } from '../../src/core/pinned.js';
import { CLIENT_VERSION, proofBytes } from '../../src/core/protocol.js';
import { TRY_SERVER_MS, tryServer } from '../../src/app/login.js';
import { Timeout } from '../../src/core/limits.js';
import { FakeConnection } from '../support/fakes.js';
import { until } from '../support/wait.js';

const CERT = utf8Encode('certificate of the server');
const OTHER_CERT = utf8Encode('certificate of another server');
const FP = certFingerprint(CERT);
const NONCE = new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]);
const DAY = 86_400;
const VAULT = 'alice/vault.json';
const STALE_LINE = 'выброшены опоздавшие ответы сервера: ';

// Lets every pending promise, write and delivery run; real-time waits stay mocked.
const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediate(resolve));
};

// A server the test scripts: every frame the engine writes is recorded, and `answer` gives the
// frames sent back for it, all in one chunk.
class ScriptedServer {
  constructor(answer = () => [], cert = CERT) {
    this.conn = new FakeConnection(cert);
    this.received = [];
    this.answer = answer;
    this.onWrite = null;
    const write = this.conn.write.bind(this.conn);
    // A write may carry several frames, as a batch does.
    const frames = new FrameDecoder();
    this.conn.write = async (bytes) => {
      await write(bytes);
      for (const message of frames.push(bytes)) {
        this.received.push(message);
        this.onWrite?.(message);
        const replies = this.answer(message) ?? [];
        if (replies.length) queueMicrotask(() => this.push(...replies));
      }
    };
  }

  push(...frames) {
    this.conn.deliver(concatBytes(...frames.map(encodeFrame)));
  }

  kinds() {
    return this.received.map((m) => m.t ?? 'proof');
  }
}

// Answers the handshake and the upkeep; `rest` answers everything else.
const loginScript = (okReply = { t: 'ok', opk_left: 50 }, rest = () => []) => (m) => {
  if (m.t === 'hello') return [{ t: 'challenge', nonce: b64encode(NONCE) }];
  if (m.auth === 1) return [].concat(okReply);
  if (m.t === 'upload_opks' || m.t === 'set_spk') return [{ t: 'ok' }];
  return rest(m);
};

function fakePlatform(servers) {
  const platform = {
    files: new Map(),
    connects: [],
    storage: {
      read: async (rel) => platform.files.get(rel) ?? null,
      write: async (rel, text) => {
        platform.files.set(rel, text);
      },
    },
    join: (...parts) => parts.join('/'),
    net: {
      connect: async (host, port, tls) => {
        platform.connects.push([host, port, tls]);
        return servers.shift().conn;
      },
    },
  };
  return platform;
}

// An engine whose worker, typing handler and outbox are small doubles that record their calls.
async function makeEngine(servers) {
  const platform = fakePlatform(servers);
  const lines = [];
  const engine = await AccountEngine.open(platform, 'alice', 'alice', undefined, {
    log: (line) => lines.push(line),
    device: { os: 'Linux', name: 'desk' },
  });
  const calls = { workers: 0, eph: [], flushes: 0 };
  engine.startWorker = () => {
    calls.workers++;
    engine.running = true;
  };
  engine.onEph = (frame) => calls.eph.push(frame);
  engine.flushOutbox = async () => {
    calls.flushes++;
  };
  const stored = () => JSON.parse(platform.files.get(VAULT)).plain;
  return { engine, platform, lines, calls, stored };
}

async function loggedIn(okReply, rest) {
  const server = new ScriptedServer(loginScript(okReply, rest));
  const setup = await makeEngine([server]);
  await setup.engine.login('srv', 7000, true);
  return { ...setup, server };
}

const rejectsWith = (promise, code) => assert.rejects(promise, (e) => e instanceof ServerError && e.code === code);

test('the first certificate of an address is remembered and saved; another one later is refused', async () => {
  const { engine, stored } = await makeEngine([new ScriptedServer(), new ScriptedServer(() => [], OTHER_CERT)]);
  const first = await engine.open('srv', 7000, true);
  assert.equal(first.closed, false);
  assert.equal(stored().server_pins['srv:7000'], FP);
  const other = new ScriptedServer(() => [], OTHER_CERT);
  engine.platform.net.connect = async () => other.conn;
  await assert.rejects(engine.open('srv', 7000, true), (e) => (
    e instanceof PinMismatch && e.message === `отпечаток сервера ${certFingerprint(OTHER_CERT).slice(0, 16)}… не совпал с ожидаемым`
  ));
  assert.equal(other.conn.closeCalls, 1, 'the refused connection is closed');
  assert.equal(engine.serverPins['srv:7000'], FP, 'nothing is remembered from a refused certificate');
});

test('a configured fingerprint decides over the remembered pin, written in any case with colons and blanks', async () => {
  const spaced = FP.toUpperCase().match(/../g).join(':').replace(/(.{12})/g, '$1 ');
  const cases = [
    { name: 'typed loosely', fingerprint: spaced, cert: CERT, ok: true },
    { name: 'of another certificate', fingerprint: certFingerprint(OTHER_CERT), cert: CERT, ok: false },
    { name: 'the text "true" is a fingerprint, not the remembered pin', fingerprint: 'true', cert: CERT, ok: false },
    { name: 'no certificate at all', fingerprint: true, cert: null, ok: false },
  ];
  for (const c of cases) {
    const server = new ScriptedServer(() => [], c.cert);
    const { engine } = await makeEngine([server]);
    engine.serverPins['srv:7000'] = c.cert ? FP : 'ab'.repeat(32);
    const opening = engine.open('srv', 7000, c.fingerprint);
    if (c.ok) {
      assert.equal((await opening).closed, false, c.name);
    } else {
      await assert.rejects(opening, PinMismatch, c.name);
      assert.equal(server.conn.closeCalls, 1, c.name);
    }
  }
  const missing = new ScriptedServer(() => [], null);
  const { engine } = await makeEngine([missing]);
  await assert.rejects(engine.open('srv', 1, true), { message: 'отпечаток сервера … не совпал с ожидаемым' });
  assert.equal(engine.serverPins['srv:1'], undefined);
});

test('login greets with the device, proves the identity key and leaves the engine online', async () => {
  const { engine, server, calls, stored, platform } = await loggedIn();
  assert.deepEqual(platform.connects, [['srv', 7000, true]]);
  const [hello, proof] = server.received;
  assert.match(engine.settings.dev_id, /^[0-9a-f]{24}$/);
  assert.deepEqual(hello, { t: 'hello', user: 'alice', dev: { id: engine.settings.dev_id, os: 'Linux', name: 'desk', ver: CLIENT_VERSION } });
  assert.equal(proof.auth, 1);
  assert.equal(Object.hasOwn(proof, 't'), false);
  assert.ok(verifySignature(b64decode(proof.sig), proofBytes(NONCE), engine.identity.signPub()));
  assert.deepEqual([engine.alive(), engine.offline, calls.workers, calls.flushes], [true, false, 1, 1]);
  await engine.save();
  assert.equal(stored().settings.dev_id, engine.settings.dev_id, 'the device id goes with the next save');
  assert.deepEqual(server.kinds(), ['hello', 'proof'], 'nothing to upload with 50 keys left');
});

test('pushes arriving in the same chunk as "ok" reach the worker and the typing handler, not the reply queue', async () => {
  const push = { t: 'msg', id: 'm1', from: 'bob', env: {} };
  const eph = { t: 'eph', from: 'bob', d: { k: 'typing', chat: '@bob' } };
  const { engine, server, calls, lines } = await loggedIn([{ t: 'ok', opk_left: 50 }, push, eph], () => [{ t: 'presence', users: {} }]);
  assert.deepEqual(engine.incoming.items, [push]);
  assert.deepEqual(calls.eph, [eph]);
  assert.deepEqual(await engine.request({ t: 'presence', users: ['bob'] }), { t: 'presence', users: {} });
  assert.deepEqual(lines, []);
  server.push(push);
  assert.equal(engine.incoming.items.length, 2, 'later pushes take the same way');
});

test('a login refused or unanswered in the handshake fails with the code and leaves no connection', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: Date.now() });
  const cases = [
    { name: 'no challenge in time', answer: () => [], code: 'timeout', wait: 15_000 },
    { name: 'greeting refused', answer: (m) => (m.t === 'hello' ? [{ t: 'error', code: 'banned' }] : []), code: 'banned' },
    { name: 'greeting answered with another type', answer: (m) => (m.t === 'hello' ? [{ t: 'welcome' }] : []), code: 'unknown' },
    { name: 'proof refused', answer: loginScript({ t: 'error', code: 'auth_failed' }), code: 'auth_failed' },
    { name: 'proof answered with another type', answer: loginScript({ t: 'challenge' }), code: 'unknown' },
    { name: 'proof unanswered', answer: (m) => (m.t === 'hello' ? [{ t: 'challenge', nonce: b64encode(NONCE) }] : []), code: 'timeout', wait: 15_000 },
    { name: 'a code with line breaks', answer: loginScript({ t: 'error', code: 'bad\r\nline' }), code: 'bad  line' },
  ];
  for (const c of cases) {
    const server = new ScriptedServer(c.answer);
    const { engine, calls } = await makeEngine([server]);
    let failure = null;
    const login = engine.login('srv', 7000, true).catch((e) => {
      failure = e;
    });
    await settle();
    if (c.wait) {
      t.mock.timers.tick(c.wait - 1);
      await settle();
      assert.equal(failure, null, `${c.name}: still waiting just before the time-out`);
      t.mock.timers.tick(1);
    }
    await login;
    assert.ok(failure instanceof ServerError, c.name);
    assert.equal(failure.code, c.code, c.name);
    assert.equal(server.conn.closeCalls, 1, `${c.name}: connection closed`);
    assert.deepEqual([engine.conn, engine.alive(), calls.workers, engine.offline], [null, false, 0, false], c.name);
  }
});

test('a login failing in its key upkeep closes the connection and stops the worker', async () => {
  const server = new ScriptedServer((m) => {
    if (m.t === 'upload_opks') return [{ t: 'error', code: 'quota' }];
    return loginScript({ t: 'ok', opk_left: 0 })(m);
  });
  const { engine, calls } = await makeEngine([server]);
  await rejectsWith(engine.login('srv', 7000, true), 'quota');
  assert.equal(calls.workers, 1);
  assert.deepEqual([engine.conn, engine.alive(), engine.running, server.conn.closeCalls], [null, false, false, 1]);
  assert.deepEqual(engine.incoming.items, [{ t: '__stop' }], 'the worker is told to stop');
  assert.equal(calls.flushes, 0);
});

test('upkeep tops the one-time prekeys up to 50, saving the secrets before the upload', async () => {
  const cases = [
    { left: 0, made: 50 },
    { left: 19, made: 31 },
    { left: 20, made: 0 },
    { left: 75, made: 0 },
    { left: undefined, made: 50 },
    { left: -3, made: 50 },
    { left: '19', made: 50 },
    { left: null, made: 50 },
  ];
  for (const c of cases) {
    const server = new ScriptedServer(loginScript({ t: 'ok', opk_left: c.left }));
    const { engine, stored } = await makeEngine([server]);
    const onDisk = [];
    server.onWrite = (m) => {
      if (m.t === 'upload_opks') onDisk.push(...Object.keys(stored().identity.opks).map(Number));
    };
    await engine.login('srv', 7000, true);
    const uploads = server.received.filter((m) => m.t === 'upload_opks');
    const label = `opk_left ${JSON.stringify(c.left)}`;
    if (c.made === 0) {
      assert.equal(uploads.length, 0, label);
      continue;
    }
    assert.equal(uploads.length, 1, label);
    const ids = uploads[0].opks.map((k) => k.id);
    assert.deepEqual(ids, Array.from({ length: c.made }, (_, i) => i + 1), `${label}: consecutive ids`);
    assert.deepEqual(onDisk, ids, `${label}: every secret was in the vault file before the upload frame`);
    assert.equal(engine.identity.opks.size, c.made);
  }
});

test('an old signed prekey is rotated, saved before it is announced, and one past keeping is pruned', async () => {
  const server = new ScriptedServer(loginScript());
  const { engine, stored } = await makeEngine([server]);
  const now = Math.floor(Date.now() / 1000);
  engine.identity.spkCreated.set(1, now - 31 * DAY);
  let savedAtAnnounce = null;
  server.onWrite = (m) => {
    if (m.t === 'set_spk') savedAtAnnounce = stored().identity.cur_spk;
  };
  await engine.login('srv', 7000, true);
  const announced = server.received.find((m) => m.t === 'set_spk');
  assert.equal(announced.spk.id, 2);
  assert.deepEqual(announced.spk, engine.identity.spkPublic(2));
  assert.equal(savedAtAnnounce, 2);
  assert.deepEqual(Object.keys(stored().identity.spks), ['2'], 'the 31-day-old key is gone from the vault');
});

test('requests asked for at once run one after the other, each in its turn', async () => {
  const { engine, server } = await loggedIn();
  server.answer = () => [];
  const sent = server.received.length;
  const first = engine.request({ t: 'lookup', user: 'bob' });
  const second = engine.request({ t: 'lookup', user: 'carol' });
  assert.equal(engine.pending, 2);
  await settle();
  assert.deepEqual(server.received.slice(sent).map((m) => m.user), ['bob'], 'the second waits for the first reply');
  server.push({ t: 'error', code: 'unknown_user' });
  await rejectsWith(first, 'unknown_user');
  await settle();
  assert.deepEqual(server.received.slice(sent).map((m) => m.user), ['bob', 'carol'], 'a failed exchange does not stop the next');
  server.push({ t: 'keys', user: 'carol' });
  assert.deepEqual(await second, { t: 'keys', user: 'carol' });
  assert.equal(engine.pending, 0);
});

test('frames left in the reply queue are dropped and logged on one line, not taken as the reply', async () => {
  const { engine, server, lines } = await loggedIn(undefined, () => [{ t: 'presence', users: {} }]);
  server.push({ t: 'keys' }, { t: 'late\r\nforged line' });
  assert.deepEqual(await engine.request({ t: 'presence', users: [] }), { t: 'presence', users: {} });
  assert.deepEqual(lines, [`${STALE_LINE}keys,late  forged line`]);
});

test('a batch reads every reply before failing with the first error', async () => {
  const { engine, server, lines } = await loggedIn();
  let n = 0;
  server.answer = (m) => {
    if (m.t !== 'blob_chunk') return [{ t: 'ok', after: true }];
    n++;
    return [n === 2 ? { t: 'error', code: 'quota' } : { t: 'ok', idx: m.idx }];
  };
  server.push({ t: 'late' });
  const chunks = [0, 1, 2].map((idx) => ({ t: 'blob_chunk', id: 'b', idx, d: '' }));
  await rejectsWith(engine.requestMany(chunks), 'quota');
  assert.equal(n, 3);
  assert.deepEqual(await engine.request({ t: 'presence', users: [] }), { t: 'ok', after: true }, 'the third reply was read, not left behind');
  assert.deepEqual(lines, [], 'a batch drops waiting frames without a log line');
  n = 10;
  assert.deepEqual(await engine.requestMany(chunks), [0, 1, 2].map((idx) => ({ t: 'ok', idx })));
});

test('an unanswered request closes the connection, and those behind it fail as disconnected', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: Date.now() });
  const { engine, server } = await loggedIn();
  server.answer = () => [];
  const waiting = engine.request({ t: 'lookup', user: 'bob' });
  const behind = engine.request({ t: 'lookup', user: 'carol' });
  await settle();
  t.mock.timers.tick(15_000);
  await rejectsWith(waiting, 'timeout');
  await rejectsWith(behind, 'disconnected');
  assert.deepEqual([server.conn.closeCalls, engine.alive()], [1, false]);
  assert.equal(server.received.filter((m) => m.t === 'lookup').length, 1);
});

test('a request whose write fails, or that finds the connection ended, fails as disconnected', async () => {
  const { engine, server } = await loggedIn();
  server.conn.failWrites = 'closed';
  await rejectsWith(engine.request({ t: 'lookup', user: 'bob' }), 'disconnected');
  assert.equal(server.conn.closeCalls, 1);

  const other = await loggedIn();
  other.server.answer = () => [];
  const waiting = other.engine.request({ t: 'lookup', user: 'bob' });
  await settle();
  other.server.conn.end();
  await rejectsWith(waiting, 'disconnected');
  assert.equal(other.engine.alive(), false);
  const { engine: fresh } = await makeEngine([]);
  await rejectsWith(fresh.request({ t: 'presence', users: [] }), 'disconnected');
});

test('ping sends nothing while the server was heard from recently, else races a presence request', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: Date.now() });
  const { engine, server } = await loggedIn();
  const presences = () => server.received.filter((m) => m.t === 'presence');
  let reply = [{ t: 'presence', users: {} }];
  server.answer = (m) => (m.t === 'presence' ? reply : [{ t: 'profiles' }]);
  await engine.request({ t: 'profiles', users: ['bob'] });

  assert.equal(await engine.ping(), true, 'right after a reply');
  t.mock.timers.tick(7_999);
  assert.equal(await engine.ping(), true);
  assert.equal(presences().length, 0);

  t.mock.timers.tick(1);
  assert.equal(await engine.ping(), true, 'after 8 s of silence it asks');
  assert.deepEqual(presences(), [{ t: 'presence', users: [] }]);

  // A request that waits for the server counts for up to two minutes.
  server.answer = () => [];
  const slow = engine.request({ t: 'lookup', user: 'bob' });
  await settle();
  t.mock.timers.tick(14_000);
  assert.equal(await engine.ping(), true);
  assert.equal(presences().length, 1);
  server.push({ t: 'keys' });
  await slow;

  t.mock.timers.tick(8_000);
  reply = [];
  server.answer = (m) => (m.t === 'presence' ? reply : []);
  let result = null;
  const lost = engine.ping().then((r) => {
    result = r;
  });
  await settle();
  t.mock.timers.tick(5_999);
  await settle();
  assert.equal(result, null);
  t.mock.timers.tick(1);
  await lost;
  assert.equal(result, false, 'no answer within the ping time-out');
  assert.equal(engine.pending, 1, 'the request that lost the race still runs in the channel');
  server.push({ t: 'presence', users: {} });
  await settle();
  assert.equal(engine.pending, 0);

  t.mock.timers.tick(8_000);
  reply = [{ t: 'error', code: 'rate_limited' }];
  assert.equal(await engine.ping(), false, 'an error reply');
  t.mock.timers.tick(8_000);
  server.conn.end();
  assert.equal(await engine.ping(), false, 'no connection');
});

test('sign-up and reset send the identity and close their connection whatever the reply', async () => {
  const cases = [
    { options: {}, invite: 'INV', reply: { t: 'registered' }, expect: { t: 'register', invite: 'INV' } },
    { options: { email: 'a@b.c', code: 123456 }, invite: null, reply: { t: 'registered' }, expect: { t: 'register', invite: '', email: 'a@b.c', code: '123456' } },
    { options: { reset: 4321 }, invite: null, reply: { t: 'registered' }, expect: { t: 'reset', code: '4321' } },
    { options: {}, invite: 'bad', reply: { t: 'error', code: 'bad_invite' }, code: 'bad_invite' },
    { options: {}, invite: 'x', reply: { t: 'ok' }, code: 'unknown' },
  ];
  for (const c of cases) {
    const server = new ScriptedServer(() => [c.reply]);
    const { engine } = await makeEngine([server]);
    const signing = engine.register('srv', 7000, c.invite, true, c.options);
    if (c.code) {
      await rejectsWith(signing, c.code);
    } else {
      await signing;
      const [sent] = server.received;
      assert.deepEqual(sent, { ...c.expect, user: 'alice', sign_pub: engine.identity.signPubB64(), spk: engine.identity.spkPublic() });
    }
    assert.equal(server.received.length, 1);
    assert.equal(server.conn.closeCalls, 1);
    assert.equal(engine.conn, null);
  }
});

test('reconnect closes the old connection, starts a fresh queue and logs in again', async () => {
  const first = new ScriptedServer(loginScript());
  const second = new ScriptedServer(loginScript(undefined, () => [{ t: 'presence', users: {} }]));
  const { engine, calls } = await makeEngine([first, second]);
  await engine.login('srv', 7000, true);
  const oldQueue = engine.incoming;
  await engine.reconnect('srv', 7000, true);
  assert.equal(first.conn.closeCalls, 1);
  assert.notEqual(engine.incoming, oldQueue);
  assert.deepEqual(oldQueue.items, [{ t: '__stop' }]);
  assert.deepEqual([engine.alive(), calls.workers, calls.flushes], [true, 2, 2]);
  assert.deepEqual(await engine.request({ t: 'presence', users: [] }), { t: 'presence', users: {} });
  assert.equal(second.kinds().at(-1), 'presence');
});

test('a reconnect that outlives its time and ends after a newer one leaves the newer connection in place', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const first = new ScriptedServer(loginScript());
  // A slow server: each handshake step comes within its own time, the whole past the reconnect's.
  const slow = new ScriptedServer((m) => (m.t === 'hello' || m.auth === 1 ? [] : loginScript()(m)));
  const fresh = new ScriptedServer(loginScript());
  const { engine } = await makeEngine([first, slow, fresh]);
  await engine.login('srv', 7000, true);
  const timedOut = tryServer({}, engine, 'srv', 7000, true).then(() => 'connected', (e) => e);
  const step = Timeout.handshake - 1_000;
  await until(() => slow.received.length, 'the hello at the slow server', settle);
  t.mock.timers.tick(step);
  slow.push({ t: 'challenge', nonce: b64encode(NONCE) });
  await until(() => slow.received.some((m) => m.auth === 1), 'the proof at the slow server', settle);
  t.mock.timers.tick(TRY_SERVER_MS - step);
  assert.ok((await timedOut) instanceof Error, 'the first reconnect ran out of time');
  await tryServer({}, engine, 'srv', 7000, true);
  assert.equal(engine.alive(), true);

  slow.push({ t: 'ok', opk_left: 50 });
  await settle();
  assert.equal(engine.alive(), true, 'the engine keeps a connection');
  assert.equal(fresh.conn.closeCalls, 0, 'the newer connection stays open');
  assert.ok(slow.conn.closeCalls > 0, 'the late connection is closed');
});

test('a login given up on its way takes no connection, does no key upkeep and writes nothing', async () => {
  // The server holds its "ok" until the login has been given up; it has no one-time prekeys left.
  const server = new ScriptedServer((m) => (m.auth === 1 ? [] : loginScript()(m)));
  const { engine, platform } = await makeEngine([server]);
  let writes = 0;
  const write = platform.storage.write;
  platform.storage.write = (...a) => {
    writes++;
    return write(...a);
  };
  const pending = engine.login('srv', 7000, true);
  await until(() => server.received.some((m) => m.auth === 1), 'the proof at the server', settle);
  const before = writes;
  engine.abandonLogin();
  server.push({ t: 'ok', opk_left: 0 });
  await rejectsWith(pending, 'disconnected');
  assert.equal(engine.alive(), false);
  assert.ok(server.conn.closeCalls > 0, 'its connection is closed');
  assert.deepEqual(server.kinds(), ['hello', 'proof'], 'no prekeys went to the server');
  assert.equal(writes, before, 'the vault was not written');
});

test('a login given up after it took the connection leaves none when it ends', async () => {
  const server = new ScriptedServer(loginScript());
  const { engine } = await makeEngine([server]);
  let release;
  const flushing = new Promise((resolve) => (release = resolve));
  engine.flushOutbox = () => flushing;
  const pending = engine.login('srv', 7000, true);
  await until(() => engine.alive(), 'the login to take its connection', settle);
  engine.abandonLogin();
  release();
  await rejectsWith(pending, 'disconnected');
  assert.equal(engine.alive(), false);
  assert.ok(server.conn.closeCalls > 0);
});
