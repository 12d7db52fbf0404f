import '../support/build_defines.js';
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { chacha20poly1305 } from '@noble/ciphers/chacha.js';
import { x25519 } from '@noble/curves/ed25519.js';
import { AccountEngine } from '../../src/app/account_engine.js';
import { AsyncQueue } from '../../src/core/async_queue.js';
import { b64decode, b64encode, randomBytes, utf8Encode } from '../../src/core/bytes.js';
import { associatedData, envelopeKey, sealEnvelope } from '../../src/core/envelope.js';
import { KeyChanged, ServerError } from '../../src/core/errors.js';
import { Identity } from '../../src/core/identity.js';
import { memoryPlatform } from '../support/memory_platform.js';

const PATH = 'alice/vault.json';
const STALE = 'Не удалось открыть сообщение от bob: оно зашифровано старым ключом (так бывает после сброса пароля или входа на другом устройстве). Попроси отправить ещё раз.';
const KEY_CHANGED = 'У bob изменился ключ. Сообщения придут, когда нажмёшь «Доверять».';
const FORGED = 'Отклонено повреждённое или поддельное сообщение от bob';

const peers = new Map([['bob', Identity.generate()], ['carol', Identity.generate()], ['dave', Identity.generate()]]);
let pushId = 0;

// An engine with test doubles for the key lookup and the connection's writes.
async function setup(platform = memoryPlatform()) {
  const seen = { warnings: [], events: [], logs: [], acks: [], lookups: [] };
  const engine = await AccountEngine.open(platform, 'alice', 'alice', undefined, {
    onWarning: (w) => seen.warnings.push(w),
    onEvent: (e) => seen.events.push(e),
    log: (l) => seen.logs.push(l),
  });
  engine.conn = { send: async (m) => seen.acks.push(m), close() {} };
  engine.lookupFails = new Map();
  engine.keysOf = async (user) => {
    seen.lookups.push(user);
    const fail = engine.lookupFails.get(user);
    if (fail) throw typeof fail === 'function' ? fail() : fail;
    const peer = peers.get(user);
    if (!peer) throw new ServerError('unknown_user');
    return { sign_pub: peer.signPubB64(), spk: peer.spkPublic() };
  };
  return { engine, platform, ...seen };
}

// A pushed message from `from`, sealed by `sealer` (the same peer unless a forgery is tested).
function push(engine, from, payload, { sealer = from, opk = null, ts = 1000 } = {}) {
  const env = sealEnvelope(peers.get(sealer), sealer, 'alice', engine.identity.spkPublic(), opk, payload, ts);
  return { t: 'msg', id: `m${++pushId}`, from, env };
}

// An envelope that decrypts but holds `content` as its plain text, whatever that is.
function pushRaw(engine, from, content) {
  const spk = engine.identity.spkPublic();
  const eph = randomBytes(32);
  const ephPub = x25519.getPublicKey(eph);
  const spkPub = b64decode(spk.pub);
  const key = envelopeKey(x25519.getSharedSecret(eph, spkPub), ephPub, spkPub, null);
  const nonce = randomBytes(12);
  const ct = chacha20poly1305(key, nonce, associatedData('alice', spk.id, null)).encrypt(utf8Encode(content));
  return { t: 'msg', id: `m${++pushId}`, from, env: { eph: b64encode(ephPub), spk: spk.id, opk: null, nonce: b64encode(nonce), ct: b64encode(ct) } };
}

const vault = (platform) => JSON.parse(platform.files.get(PATH)).plain;
const texts = (engine, chat) => (engine.history[chat] ?? []).map((r) => r.text);
// Lets the worker run until `done` holds, failing instead of hanging when it never does.
async function until(done) {
  for (let turn = 0; turn < 2000 && !done(); turn++) await new Promise((r) => setImmediate(r));
  assert.ok(done(), 'the worker got there');
}
const acked = (s, frame) => s.acks.some((a) => a.t === 'ack' && a.id === frame.id);

test('the failure table: warnings, log lines, events and acknowledgements', async (t) => {
  const cases = [
    {
      name: 'a repeated nonce is dropped and acknowledged',
      run: async (s) => {
        const f = push(s.engine, 'bob', { k: 'm', id: 'a', t: 'hi' });
        await s.engine.receive(f);
        s.acks.length = 0;
        await s.engine.receive({ ...f, id: 'again' });
        return { id: 'again', stored: 1 };
      },
      ack: true, warnings: [], logs: [],
    },
    {
      name: 'a blocked sender is dropped and acknowledged',
      run: async (s) => {
        await s.engine.block('bob');
        return { f: push(s.engine, 'bob', { k: 'm', id: 'a', t: 'hi' }), stored: 0 };
      },
      ack: true, warnings: [], logs: [],
    },
    {
      name: 'a changed key holds the message with one warning and the event',
      run: async (s) => {
        s.engine.lookupFails.set('bob', () => new KeyChanged('bob'));
        return { f: push(s.engine, 'bob', { k: 'm', id: 'a', t: 'hi' }), stored: 0 };
      },
      ack: true, warnings: [KEY_CHANGED], logs: [], events: [{ ev: 'keychanged', user: 'bob' }],
    },
    ...['disconnected', 'timeout'].map((code) => ({
      name: `a lookup failing with ${code} leaves the message unacknowledged`,
      run: async (s) => {
        s.engine.lookupFails.set('bob', new ServerError(code));
        return { f: push(s.engine, 'bob', { k: 'm', id: 'a', t: 'hi' }), stored: 0, unseen: true };
      },
      ack: false, warnings: [], logs: [],
    })),
    {
      name: 'an envelope sealed to a pruned signed prekey is stale',
      run: async (s) => {
        const f = push(s.engine, 'bob', { k: 'm', id: 'a', t: 'hi' });
        s.engine.identity.spks.delete(f.env.spk);
        return { f, stored: 0, unseen: true };
      },
      ack: true, warnings: [STALE], logs: [],
    },
    {
      name: 'an envelope sealed to a used one-time prekey is stale',
      run: async (s) => {
        const [opk] = s.engine.identity.newOpks(1);
        const f = push(s.engine, 'bob', { k: 'm', id: 'a', t: 'hi' }, { opk });
        s.engine.identity.opks.delete(opk.id);
        return { f, stored: 0 };
      },
      ack: true, warnings: [STALE], logs: [],
    },
    {
      name: 'content the parser refuses is a rejection, though its text names a key',
      run: async (s) => ({ f: pushRaw(s.engine, 'bob', '{1:2}'), stored: 0 }),
      ack: true, warnings: [FORGED], logs: [/^отклонено сообщение от bob: .*ключ/],
    },
    {
      name: 'content sealed by another account than the server names is forged',
      run: async (s) => ({ f: push(s.engine, 'bob', { k: 'm', id: 'a', t: 'hi' }, { sealer: 'carol' }), stored: 0 }),
      ack: true, warnings: [FORGED], logs: ['отклонено сообщение от bob: неизвестный отправитель'],
    },
    {
      name: 'a sender the server does not know is rejected',
      run: async (s) => {
        s.engine.lookupFails.set('bob', new ServerError('unknown_user'));
        return { f: push(s.engine, 'bob', { k: 'm', id: 'a', t: 'hi' }), stored: 0 };
      },
      ack: true, warnings: [FORGED], logs: ['отклонено сообщение от bob: unknown_user'],
    },
    {
      name: 'a payload that fails while applying is logged and acknowledged',
      run: async (s) => {
        s.engine.handle = async () => {
          throw new Error('сломалось\nвторая строка');
        };
        return { f: push(s.engine, 'bob', { k: 'm', id: 'a', t: 'hi' }), stored: 0 };
      },
      ack: true, warnings: [], logs: ['не удалось обработать сообщение от bob: сломалось вторая строка'],
    },
    {
      name: 'a group text from a non-member is refused with its warning',
      run: async (s) => ({
        f: push(s.engine, 'bob', { k: 'gtext', t: 'x', g: { id: 'g1', name: 'G', owner: 'carol', members: ['alice', 'carol'] } }),
        stored: 0,
      }),
      ack: true, warnings: ['Отклонено сообщение в группу от bob: он не участник.'], logs: [],
    },
    {
      name: 'another group payload that is refused warns',
      run: async (s) => ({
        f: push(s.engine, 'bob', { k: 'gm', id: 'a', t: 'x', g: { id: 'g1', name: 'G', owner: 'carol', members: ['alice', 'carol'] } }),
        stored: 0,
      }),
      ack: true, warnings: ['Отклонено сообщение от bob: он не участник группы.'], logs: [],
    },
    {
      name: 'an edit of another author\'s message is refused with its warning',
      run: async (s) => {
        s.engine.addHistory('@bob', 'alice', 'mine', 1, { id: 'own' });
        return { f: push(s.engine, 'bob', { k: 'edit', id: 'own', t: 'changed' }), stored: 1 };
      },
      ack: true, warnings: ['bob попытался изменить чужое сообщение — отклонено.'], logs: [],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const s = await setup();
      const r = await c.run(s);
      const f = r.f;
      if (f) await s.engine.receive(f);
      assert.equal(r.f ? acked(s, f) : s.acks.some((a) => a.id === r.id), c.ack);
      assert.deepEqual(s.warnings, c.warnings);
      assert.equal(s.logs.length, c.logs.length, s.logs.join('\n'));
      c.logs.forEach((l, i) => (l instanceof RegExp ? assert.match(s.logs[i], l) : assert.equal(s.logs[i], l)));
      if (c.events) assert.deepEqual(s.events, c.events);
      assert.equal(texts(s.engine, '@bob').length, r.stored);
      if (r.unseen) assert.equal(s.engine.seenBefore(f.env.nonce), false, 'the nonce is not remembered');
    });
  }
});

test('a failed opening never deletes the one-time prekey; a good one does, in the saved vault', async () => {
  const s = await setup();
  const [opk] = s.engine.identity.newOpks(1);
  const forged = push(s.engine, 'bob', { k: 'm', id: 'a', t: 'x' }, { opk, sealer: 'carol' });
  await s.engine.receive(forged);
  assert.equal(s.engine.identity.opks.has(opk.id), true);
  await s.engine.receive(push(s.engine, 'bob', { k: 'm', id: 'b', t: 'y' }, { opk }));
  assert.equal(s.engine.identity.opks.has(opk.id), false);
  assert.equal(String(opk.id) in vault(s.platform).identity.opks, false);
});

test('the same envelope pushed twice is applied once and acknowledged both times, also after a reopen', async () => {
  const s = await setup();
  const f = push(s.engine, 'bob', { k: 'm', id: 'a', t: 'hi' });
  await s.engine.receive(f);
  await s.engine.receive({ ...f, id: 'second' });
  assert.deepEqual(texts(s.engine, '@bob'), ['hi']);
  assert.deepEqual(s.acks.map((a) => a.id), [f.id, 'second']);
  const again = await setup(s.platform);
  await again.engine.receive({ ...f, id: 'third' });
  assert.deepEqual(texts(again.engine, '@bob'), ['hi']);
  assert.deepEqual(again.acks.map((a) => a.id), ['third']);
});

test('the replay memory keeps the last 3000 nonces', async () => {
  const s = await setup();
  for (let i = 0; i < 3001; i++) s.engine.markSeen(`n${i}`);
  assert.equal(s.engine.settings.seen_n.length, 3000);
  assert.equal(s.engine.settings.seen_n[0], 'n1');
  s.engine.seen.clear();
  assert.equal(s.engine.seenBefore('n0'), false);
  assert.equal(s.engine.seenBefore('n1'), true);
});

test('the acknowledgement leaves only once the message and its nonce are on disk', async () => {
  const s = await setup();
  const f = push(s.engine, 'bob', { k: 'm', id: 'a', t: 'hi' });
  let onDisk = null;
  s.engine.conn = {
    send: async (m) => {
      const v = vault(s.platform);
      onDisk = { text: v.history['@bob']?.[0]?.text, nonce: v.settings.seen_n?.includes(f.env.nonce) };
      s.acks.push(m);
    },
  };
  await s.engine.receive(f);
  assert.equal(acked(s, f), true);
  assert.deepEqual(onDisk, { text: 'hi', nonce: true });
});

test('a save that fails sends no acknowledgement, and the redelivery after a restart is stored', async () => {
  const s = await setup();
  const f = push(s.engine, 'bob', { k: 'm', id: 'a', t: 'hi' });
  s.platform.failNext = 1;
  await s.engine.receive(f);
  assert.equal(acked(s, f), false);
  // The program ends here; the server delivers the message again to the next run.
  const next = await setup(s.platform);
  await next.engine.receive(f);
  assert.deepEqual(texts(next.engine, '@bob'), ['hi']);
  assert.equal(acked(next, f), true);
});

test('101 messages under a changed key: one warning, 100 held in the vault, the 101st dropped', async () => {
  const s = await setup();
  s.engine.lookupFails.set('bob', () => new KeyChanged('bob'));
  const frames = Array.from({ length: 101 }, (_, i) => push(s.engine, 'bob', { k: 'm', id: `h${i}`, t: `t${i}` }));
  for (const f of frames) await s.engine.receive(f);
  assert.deepEqual(s.warnings, [KEY_CHANGED]);
  assert.deepEqual(s.events, [{ ev: 'keychanged', user: 'bob' }]);
  assert.equal(s.acks.length, 101);
  assert.equal(vault(s.platform).held.bob.length, 100);
  assert.equal(vault(s.platform).held.bob[99].id, frames[99].id);
  s.engine.lookupFails.delete('bob');
  await s.engine.replayHeld('bob');
  assert.deepEqual(texts(s.engine, '@bob'), frames.slice(0, 100).map((_, i) => `t${i}`));
  assert.equal(s.engine.held.has('bob'), false);
  assert.equal('held' in vault(s.platform), false, 'the trust action empties the held store on disk');
});

test('a held message survives a reopen of the engine and is applied after trust', async () => {
  const s = await setup();
  s.engine.lookupFails.set('bob', () => new KeyChanged('bob'));
  const f = push(s.engine, 'bob', { k: 'm', id: 'a', t: 'kept' });
  let heldOnDisk = null;
  s.engine.conn = { send: async () => (heldOnDisk = vault(s.platform).held?.bob?.length ?? 0) };
  await s.engine.receive(f);
  assert.equal(heldOnDisk, 1, 'held in the vault before the acknowledgement');
  const next = await setup(s.platform);
  assert.deepEqual(next.engine.held.get('bob').map((h) => h.id), [f.id]);
  await next.engine.replayHeld('bob');
  assert.deepEqual(texts(next.engine, '@bob'), ['kept']);
});

test('a crash in the middle of the trust action loses no held message and repeats none', async () => {
  const s = await setup();
  s.engine.lookupFails.set('bob', () => new KeyChanged('bob'));
  const frames = ['one', 'two', 'three'].map((t, i) => push(s.engine, 'bob', { k: 'm', id: `c${i}`, t }));
  for (const f of frames) await s.engine.receive(f);
  s.engine.lookupFails.delete('bob');
  // From the second replay on nothing reaches the disk: the program ends there.
  let saves = 0;
  const save = s.engine.save.bind(s.engine);
  s.engine.save = () => {
    if (++saves === 2) s.platform.failNext = Infinity;
    return save();
  };
  await s.engine.replayHeld('bob').catch(() => {});
  s.platform.failNext = 0;
  const next = await setup(s.platform);
  assert.deepEqual(texts(next.engine, '@bob'), ['one']);
  assert.deepEqual(next.engine.held.get('bob').map((h) => h.id), frames.slice(1).map((f) => f.id));
  await next.engine.replayHeld('bob');
  assert.deepEqual(texts(next.engine, '@bob'), ['one', 'two', 'three']);
  assert.equal('held' in vault(next.platform), false);
});

test('a held message whose replay meets a network failure stays held with the rest', async () => {
  const s = await setup();
  s.engine.lookupFails.set('bob', () => new KeyChanged('bob'));
  const frames = ['one', 'two'].map((t, i) => push(s.engine, 'bob', { k: 'm', id: `n${i}`, t }));
  for (const f of frames) await s.engine.receive(f);
  s.engine.lookupFails.set('bob', () => new ServerError('disconnected'));
  await s.engine.replayHeld('bob');
  assert.deepEqual(s.engine.held.get('bob').map((h) => h.id), frames.map((f) => f.id));
  assert.deepEqual(texts(s.engine, '@bob'), []);
});

test('held lists keep any name as an ordinary key', async () => {
  const s = await setup();
  for (const name of ['__proto__', 'constructor']) {
    peers.set(name, peers.get('bob'));
    s.engine.lookupFails.set(name, () => new KeyChanged(name));
    await s.engine.receive(push(s.engine, name, { k: 'm', id: 'a', t: 'x' }, { sealer: 'bob' }));
  }
  const next = await setup(s.platform);
  assert.equal(Object.getPrototypeOf(vault(s.platform).held), Object.prototype);
  assert.deepEqual([...next.engine.held.keys()].sort(), ['__proto__', 'constructor']);
  assert.equal(next.engine.held.has('toString'), false);
  peers.delete('__proto__');
  peers.delete('constructor');
});

test('a rate-limited lookup is tried again three times, 3000 ms apart, and never rejects the message', async (t) => {
  const waitLookups = async (s, n) => {
    for (let turn = 0; turn < 1000 && s.lookups.length < n; turn++) await new Promise((r) => setImmediate(r));
    assert.equal(s.lookups.length, n, `lookup ${n} is made`);
  };
  for (const [failures, stored] of [[3, true], [4, false]]) {
    await t.test(`${failures} failures`, async () => {
      const s = await setup();
      let left = failures;
      s.engine.lookupFails.set('bob', () => {
        if (--left === 0) s.engine.lookupFails.delete('bob');
        return new ServerError('rate_limited');
      });
      const f = push(s.engine, 'bob', { k: 'm', id: 'a', t: 'hi' });
      mock.timers.enable({ apis: ['setTimeout'] });
      let done;
      try {
        done = s.engine.receive(f);
        for (let i = 1; i <= 3; i++) {
          await waitLookups(s, i);
          mock.timers.tick(2999);
          await new Promise((r) => setImmediate(r));
          assert.equal(s.lookups.length, i, 'not before 3000 ms');
          mock.timers.tick(1);
        }
      } finally {
        mock.timers.reset();
      }
      await done;
      assert.equal(s.lookups.length, 4);
      assert.equal(acked(s, f), stored);
      assert.deepEqual(texts(s.engine, '@bob'), stored ? ['hi'] : []);
      assert.equal(s.engine.seenBefore(f.env.nonce), stored);
      assert.deepEqual(s.warnings, []);
    });
  }
});

test('payload rules for direct chats', async (t) => {
  const long = 'x'.repeat(9000);
  const cases = [
    ['a message keeps the sender\'s id cut to 20 and its text cut to 8000', [{ k: 'm', id: 'i'.repeat(25), t: long }],
      (e) => assert.deepEqual(e.history['@bob'].map((r) => [r.id, r.text.length, r.ts, r.from]), [['i'.repeat(20), 8000, 1000, 'bob']])],
    ['a message without id gets a new one', [{ k: 'm', t: 'x' }], (e) => assert.match(e.history['@bob'][0].id, /^[0-9a-f]{12}$/)],
    ['a repeated id in the same chat is ignored', [{ k: 'm', id: 'a', t: 'one' }, { k: 'm', id: 'a', t: 'two' }],
      (e) => assert.deepEqual(texts(e, '@bob'), ['one'])],
    ['legacy "text" is cut to 8000', [{ k: 'text', t: long }], (e) => assert.equal(e.history['@bob'][0].text.length, 8000)],
    ['a reply and forward are rebuilt', [{ k: 'm', id: 'a', t: 'x', re: { id: 'q'.repeat(30), from: 5, extra: 1 }, fw: 'f'.repeat(50) }],
      (e) => {
        const r = e.history['@bob'][0];
        assert.deepEqual(r.re, { id: 'q'.repeat(20), from: '5', text: '' });
        assert.equal(r.fw, 'f'.repeat(40));
      }],
    ['a reply that is not an object gives no quote', [{ k: 'm', id: 'a', t: 'x', re: 'text' }], (e) => assert.equal('re' in e.history['@bob'][0], false)],
    ['an edit by the author replaces the text and marks it', [{ k: 'm', id: 'a', t: 'old' }, { k: 'edit', id: 'a', t: long }],
      (e) => assert.deepEqual([e.history['@bob'][0].text.length, e.history['@bob'][0].ed], [8000, true])],
    ['an edit of an unknown id is ignored', [{ k: 'edit', id: 'none', t: 'x' }], (e) => assert.equal(e.history['@bob'], undefined)],
    ['a deletion removes the message and the quotes of it', [{ k: 'm', id: 'a', t: 'x' }, { k: 'm', id: 'b', t: 'y', re: { id: 'a' } }, { k: 'del', id: 'a' }],
      (e) => assert.deepEqual(e.history['@bob'].map((r) => [r.id, 're' in r]), [['b', false]])],
    ['a reaction is cut to 8 code points; an empty one removes it', [{ k: 'm', id: 'a', t: 'x' }, { k: 'react', id: 'a', e: '😀'.repeat(10) }],
      (e) => assert.equal(e.history['@bob'][0].rx.bob, '😀'.repeat(8))],
    ['an empty reaction removes the entry', [{ k: 'm', id: 'a', t: 'x' }, { k: 'react', id: 'a', e: '👍' }, { k: 'react', id: 'a' }],
      (e) => assert.equal('rx' in e.history['@bob'][0], false)],
    ['a chat deletion from the peer removes the chat', [{ k: 'm', id: 'a', t: 'x' }, { k: 'chatdel' }],
      (e) => assert.deepEqual([e.history['@bob'], { ...e.meta['@bob'] }], [undefined, { gone: true }])],
    ['an unknown kind is ignored', [{ k: 'future', id: 'a' }], (e) => assert.equal(e.history['@bob'], undefined)],
  ];
  for (const [name, payloads, check] of cases) {
    await t.test(name, async () => {
      const s = await setup();
      for (const p of payloads) await s.engine.receive(push(s.engine, 'bob', p));
      check(s.engine);
      assert.deepEqual(s.warnings, []);
    });
  }
});

test('a received file is rebuilt field by field', async (t) => {
  const th = `data:image/jpeg;base64,${'A'.repeat(100)}==`;
  const cases = [
    ['not an object: no file', 'x', undefined],
    ['no blob id: no file', { k: 'key' }, undefined],
    ['size not finite: no file', { b: 'b', k: 'k', s: 'many' }, undefined],
    ['defaults and cuts', { b: 'b'.repeat(50), k: 'k'.repeat(70), s: 12.9, junk: 1 },
      { s: 12, b: 'b'.repeat(40), k: 'k'.repeat(60), n: 'файл', m: '' }],
    ['flags, version, sides and thumbnail', { b: 'b', k: 'k', n: 'a.jpg', m: 'image/jpeg', d: 3.5, vm: 'yes', stk: 0, v: '2', w: 99.6, h: 20000, th },
      { s: 0, b: 'b', k: 'k', n: 'a.jpg', m: 'image/jpeg', d: 3.5, vm: 1, v: 2, w: 100, th }],
    ['a thumbnail of 24001 characters or another type is dropped', { b: 'b', k: 'k', th: `data:image/jpeg;base64,${'A'.repeat(24001 - 23)}`, w: -1 },
      { s: 0, b: 'b', k: 'k', n: 'файл', m: '' }],
    ['a png thumbnail is dropped', { b: 'b', k: 'k', th: 'data:image/png;base64,AAAA' }, { s: 0, b: 'b', k: 'k', n: 'файл', m: '' }],
  ];
  for (const [name, f, expected] of cases) {
    await t.test(name, async () => {
      const s = await setup();
      await s.engine.receive(push(s.engine, 'bob', { k: 'm', id: 'a', t: 'x', f }));
      assert.deepEqual(s.engine.history['@bob'][0].f, expected);
    });
  }
});

test('events of applied messages come before the acknowledgement', async () => {
  const s = await setup();
  const order = [];
  s.engine.hooks.onEvent = (e) => order.push(e.ev);
  s.engine.conn = { send: async (m) => order.push(m.t) };
  await s.engine.receive(push(s.engine, 'bob', { k: 'm', id: 'a', t: 'x' }));
  await s.engine.receive(push(s.engine, 'bob', { k: 'react', id: 'a', e: '👍' }));
  assert.deepEqual(order, ['msg', 'ack', 'update', 'ack']);
});

test('receipts mark own messages of the sender\'s direct chat read, the first 200 ids only', async () => {
  const s = await setup();
  const ids = Array.from({ length: 201 }, (_, i) => `o${i}`);
  for (const id of ids) s.engine.addHistory('@bob', 'alice', id, 1, { id }, false);
  s.engine.addHistory('@bob', 'bob', 'theirs', 1, { id: 'o0x' }, false);
  s.engine.addHistory('@carol', 'alice', 'other chat', 1, { id: 'o1' }, false);
  await s.engine.receive(push(s.engine, 'bob', { k: 'rcpt', ids: [...ids, 'o0x'] }));
  assert.deepEqual(s.events, [{ ev: 'receipt', chat: '@bob' }]);
  const st = s.engine.history['@bob'].map((r) => r.st);
  assert.equal(st.filter((x) => x === 'read').length, 200);
  assert.equal(st[200], 'sent');
  assert.equal(s.engine.history['@carol'][0].st, 'sent');
  s.events.length = 0;
  await s.engine.receive(push(s.engine, 'bob', { k: 'rcpt', ids: ['o0'] }));
  await s.engine.receive(push(s.engine, 'bob', { k: 'rcpt', ids: ['o200'], g: { id: 'g', owner: 'bob', members: ['alice', 'bob'] } }));
  assert.deepEqual(s.events.filter((e) => e.ev === 'receipt'), [], 'nothing changed, no event; a group receipt changes nothing');
  assert.equal(s.engine.history['@bob'][200].st, 'sent');
});

test('a stranger\'s first message with the strangers setting opens the chat muted for good', async () => {
  const s = await setup();
  s.engine.settings.strangers = true;
  s.engine.addHistory('@carol', 'carol', 'known', 1, {}, false);
  await s.engine.receive(push(s.engine, 'bob', { k: 'm', id: 'a', t: 'x' }));
  await s.engine.receive(push(s.engine, 'carol', { k: 'm', id: 'b', t: 'y' }));
  assert.equal(vault(s.platform).meta['@bob'].mute, true);
  assert.equal(s.engine.meta['@carol'], undefined);
});

const group = (members, extra = {}) => ({ id: 'g1', name: 'Team', owner: 'bob', members, ...extra });
const lines = (e) => (e.history['#g1'] ?? []).filter((r) => r.sys).map((r) => r.text);

test('group information acceptance and the lines it adds', async (t) => {
  const cases = [
    ['a new group from its owner is created with its lines', [['bob', { k: 'ginfo', g: group(['bob', 'alice', 'carol']) }]],
      (e) => {
        assert.deepEqual({ ...e.groups.g1 }, { name: 'Team', owner: 'bob', members: ['alice', 'bob', 'carol'] });
        assert.deepEqual(lines(e), ['bob создал(а) группу «Team»']);
        assert.equal(e.history['#g1'][0].rd, true);
      }],
    ['owner changes: added before removed, each sorted, then the rename', [
      ['bob', { k: 'ginfo', g: group(['alice', 'bob', 'u3']) }],
      ['bob', { k: 'ginfo', g: group(['alice', 'bob', 'u2', 'u1'], { name: 'N'.repeat(70) }) }],
    ], (e) => assert.deepEqual(lines(e).slice(1), ['u1 добавлен(а) в группу', 'u2 добавлен(а) в группу', 'u3 удалён(а) из группы', `Группа переименована: «${'N'.repeat(60)}»`])],
    ['the owner dropping this account forgets the group', [
      ['bob', { k: 'ginfo', g: group(['alice', 'bob']) }], ['bob', { k: 'ginfo', g: group(['bob', 'carol']) }],
    ], (e, s) => {
      assert.equal(e.groups.g1, undefined);
      assert.deepEqual(s.events.at(-1), { ev: 'chats' });
    }],
    ['another member dropping this account changes nothing', [
      ['bob', { k: 'ginfo', g: group(['alice', 'bob', 'carol']) }], ['carol', { k: 'ginfo', g: group(['bob', 'carol']) }],
    ], (e) => assert.deepEqual(e.groups.g1.members, ['alice', 'bob', 'carol'])],
    ['a member cannot change the group and its owner never changes', [
      ['bob', { k: 'ginfo', g: group(['alice', 'bob', 'carol']) }],
      ['carol', { k: 'ginfo', g: group(['alice', 'bob', 'carol', 'dave'], { name: 'X', owner: 'carol' }) }],
    ], (e) => assert.deepEqual([e.groups.g1.name, e.groups.g1.owner, e.groups.g1.members.length, lines(e).length], ['Team', 'bob', 3, 1])],
    ['more than 200 members, an owner outside the list or a sender outside it are refused', [
      ['bob', { k: 'ginfo', g: group(['alice', 'bob', ...Array.from({ length: 199 }, (_, i) => `m${i}`)]) }],
      ['bob', { k: 'ginfo', g: group(['alice', 'bob'], { owner: 'dave' }) }],
      ['bob', { k: 'ginfo', g: group(['alice', 'carol'], { owner: 'carol' }) }],
      ['bob', { k: 'ginfo', g: { id: 'g1', owner: 'bob' } }],
    ], (e, s) => {
      assert.equal(e.groups.g1, undefined);
      assert.equal(s.events.filter((x) => x.ev === 'chats').length, 4);
    }],
    ['the look is taken only from the owner, cleaned, and removed when absent', [
      ['bob', { k: 'ginfo', g: group(['alice', 'bob', 'carol']) }],
      ['carol', { k: 'gm', id: 'a', t: 'x', g: group(['alice', 'bob', 'carol'], { look: { c: '#00ff00' } }) }],
    ], (e) => assert.equal('look' in e.groups.g1, false)],
    ['an owner look keeps valid fields only', [
      ['bob', { k: 'ginfo', g: group(['alice', 'bob'], { look: { c: '#00gg00', e: '😀😀😀😀😀😀', fr: 'Ab', cv: 'p:sea1', x: 1 } }) }],
    ], (e) => assert.deepEqual(e.groups.g1.look, { cv: 'p:sea1', e: '😀😀😀😀' })],
    ['a later owner message without a look removes it, with no lines', [
      ['bob', { k: 'ginfo', g: group(['alice', 'bob'], { look: { c: '#00ff00' } }) }],
      ['bob', { k: 'gm', id: 'a', t: 'x', g: group(['alice', 'bob', 'carol']) }],
    ], (e) => {
      assert.equal('look' in e.groups.g1, false);
      assert.deepEqual(e.groups.g1.members, ['alice', 'bob', 'carol']);
      assert.equal(lines(e).length, 1);
    }],
    ['a member leaving is removed with a line; the owner leaving is ignored', [
      ['bob', { k: 'ginfo', g: group(['alice', 'bob', 'carol']) }],
      ['carol', { k: 'gleave', g: group(['alice', 'bob', 'carol']) }],
      ['bob', { k: 'gleave', g: group(['alice', 'bob']) }],
    ], (e) => {
      assert.deepEqual(e.groups.g1.members, ['alice', 'bob']);
      assert.deepEqual(lines(e).slice(1), ['carol вышел из группы']);
    }],
    ['a member may react to another member\'s message but not edit it', [
      ['bob', { k: 'gm', id: 'a', t: 'x', g: group(['alice', 'bob', 'carol']) }],
      ['carol', { k: 'edit', id: 'a', t: 'y', g: group(['alice', 'bob', 'carol']) }],
      ['carol', { k: 'react', id: 'a', e: '👍', g: group(['alice', 'bob', 'carol']) }],
    ], (e, s) => {
      const m = e.history['#g1'][0];
      assert.deepEqual([m.text, m.rx.carol], ['x', '👍']);
      assert.deepEqual(s.warnings, ['carol попытался изменить чужое сообщение — отклонено.']);
    }],
    ['legacy "gtext" goes to the group, cut to 8000', [['bob', { k: 'gtext', t: 'y'.repeat(9000), g: group(['alice', 'bob']) }]],
      (e) => assert.equal(e.history['#g1'][0].text.length, 8000)],
    ['group ids and names from outside are ordinary keys', [
      ['bob', { k: 'ginfo', g: { id: '__proto__', name: 'P', owner: 'bob', members: ['alice', 'bob'] } }],
    ], (e) => {
      assert.equal(Object.hasOwn(e.groups, '__proto__'), true);
      assert.equal(e.groups.__proto__.name, 'P');
    }],
  ];
  for (const [name, steps, check] of cases) {
    await t.test(name, async () => {
      const s = await setup();
      for (const [from, p] of steps) await s.engine.receive(push(s.engine, from, p));
      check(s.engine, s);
    });
  }
});

test('typing and support notices', async (t) => {
  const cases = [
    ['typing in a direct chat names the sender\'s chat', { from: 'bob', d: { k: 'typing', chat: '@alice' } }, [{ ev: 'typing', chat: '@bob', user: 'bob' }]],
    ['typing in a group from a member', { from: 'bob', d: { k: 'typing', chat: '#g1' } }, [{ ev: 'typing', chat: '#g1', user: 'bob' }]],
    ['typing in a group from a non-member', { from: 'dave', d: { k: 'typing', chat: '#g1' } }, []],
    ['typing in an unknown group', { from: 'bob', d: { k: 'typing', chat: '#nope' } }, []],
    ['support from the support account', { from: 'ombrel', d: { k: 'support' } }, [{ ev: 'support' }]],
    ['support from anybody else', { from: 'bob', d: { k: 'support' } }, []],
    ['typing from a blocked sender', { from: 'carol', d: { k: 'typing', chat: '@alice' } }, []],
    ['typing in a group from a blocked member', { from: 'carol', d: { k: 'typing', chat: '#g1' } }, []],
    ['anything else', { from: 'bob', d: 'x' }, []],
  ];
  for (const [name, frame, expected] of cases) {
    await t.test(name, async () => {
      const s = await setup();
      s.engine.groups.g1 = { name: 'G', owner: 'bob', members: ['alice', 'bob', 'carol'] };
      await s.engine.block('carol');
      s.engine.onEph({ t: 'eph', ...frame });
      assert.deepEqual(s.events, expected);
      assert.deepEqual(s.acks, []);
    });
  }
  await t.test('support from a blocked support account', async () => {
    const s = await setup();
    await s.engine.block('ombrel');
    s.engine.onEph({ t: 'eph', from: 'ombrel', d: { k: 'support' } });
    assert.deepEqual(s.events, []);
  });
});

test('the worker takes pushed messages one at a time in order and leaves a replaced queue alone', async () => {
  const s = await setup();
  const frames = ['one', 'two', 'three'].map((t, i) => push(s.engine, 'bob', { k: 'm', id: `w${i}`, t }));
  s.engine.startWorker();
  s.engine.startWorker();
  for (const f of frames) s.engine.incoming.put(f);
  await until(() => s.acks.length >= 3);
  assert.deepEqual(texts(s.engine, '@bob'), ['one', 'two', 'three']);
  assert.deepEqual(s.acks.map((a) => a.id), frames.map((f) => f.id));
  const old = s.engine.incoming;
  s.engine.close();
  const late = push(s.engine, 'bob', { k: 'm', id: 'late', t: 'late' });
  old.put(late);
  s.engine.incoming = new AsyncQueue();
  s.engine.conn = { send: async (m) => s.acks.push(m) };
  s.engine.startWorker();
  const fresh = push(s.engine, 'bob', { k: 'm', id: 'fresh', t: 'fresh' });
  s.engine.incoming.put(fresh);
  await until(() => s.acks.length >= 4);
  assert.deepEqual(texts(s.engine, '@bob'), ['one', 'two', 'three', 'fresh']);
  assert.equal(acked(s, late), false);
});

test('texts from outside reach the log as one line', async () => {
  const s = await setup();
  s.engine.lookupFails.set('x\ny', new ServerError('unknown_user'));
  s.engine.lookupFails.set('bob', new Error('bad\r\nreply'));
  await s.engine.receive({ t: 'msg', id: 'z', from: 'x\ny', env: push(s.engine, 'bob', { k: 'm' }).env });
  await s.engine.receive(push(s.engine, 'bob', { k: 'm' }));
  assert.deepEqual(s.logs, ['отклонено сообщение от x y: unknown_user', 'отклонено сообщение от bob: bad  reply']);
});

test('hostile frames are rejected without a crash and the next message still arrives', async () => {
  const s = await setup();
  for (const f of [{ t: 'msg', id: 'h1', from: 'bob' }, { t: 'msg', id: 'h2', from: 'bob', env: 'x' }, null,
    { t: 'msg', id: 'h3', from: 'bob', env: { spk: {}, nonce: 7 } }]) {
    await s.engine.receive(f);
  }
  await s.engine.receive(push(s.engine, 'bob', { k: 'm', id: 'a', t: 'fine' }));
  assert.deepEqual(texts(s.engine, '@bob'), ['fine']);
});
