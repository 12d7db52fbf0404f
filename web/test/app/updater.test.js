// The updater's actions over a scripted engine and host: which releases are offered, the
// download into the installer file, its refusals, and the hand-over.
import '../support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { readFileSync } from 'node:fs';
import { AppController } from '../../src/app/controller.js';
import {
  DOWNLOAD_CORRUPT, DOWNLOAD_FIRST, NO_NEW_VERSION, offeredRelease, parseUpdateKey, updateSignedText,
} from '../../src/app/updater.js';
import { ServerError } from '../../src/core/errors.js';
import { until } from '../support/wait.js';

// The publisher, with node's own Ed25519: what it signs must verify in the page's code.
const publisher = crypto.generateKeyPairSync('ed25519');
const KEY = publisher.publicKey.export({ format: 'der', type: 'spki' }).subarray(-32).toString('base64');
const signText = (text, key = publisher.privateKey) => crypto.sign(null, Buffer.from(text), key).toString('base64');

const PIECE = 5;
function release(bytes, { version = '10.47', ch = '', nchunks, sig } = {}) {
  const info = {
    version,
    nchunks: nchunks ?? Math.ceil(bytes.length / PIECE),
    size: bytes.length,
    sha: crypto.createHash('sha256').update(bytes).digest('hex'),
    notes: 'исправления',
    ch,
  };
  info.sig = sig ?? signText(updateSignedText(info));
  return info;
}

const pieceOf = (bytes, i) => new Uint8Array(bytes.subarray(i * PIECE, (i + 1) * PIECE));

// A server holding one release: `served` may differ from what was signed.
function scripted(info, served, { gate } = {}) {
  const engine = {
    onFallback: false,
    tester: false,
    asked: [],
    async updInfo() {
      this.tester = true;
      return info.current;
    },
    async updPart(i) {
      engine.asked.push(i);
      if (gate) await gate(i);
      if (i * PIECE >= served.current.length && i > 0) throw new ServerError('bad_update');
      return pieceOf(served.current, i);
    },
  };
  return engine;
}

function controller(engine) {
  const host = {
    files: new Map(),
    writes: [],
    discarded: [],
    lines: [],
    ran: [],
    runError: null,
    async updWrite(version, first, bytes) {
      host.writes.push([version, first, bytes.length]);
      const before = first ? [] : host.files.get(version) ?? [];
      host.files.set(version, [...before, ...bytes]);
    },
    async updDiscard(version) {
      host.discarded.push(version);
      host.files.delete(version);
    },
    async updRun(args) {
      host.ran.push(args);
      if (host.runError) throw host.runError;
      return true;
    },
    log: (line) => host.lines.push(line),
  };
  const ctl = new AppController(host);
  ctl.c = engine;
  ctl.net_ = { mode: 'online', addr: '127.0.0.1:1' };
  ctl.updateKey = parseUpdateKey(KEY);
  return { ctl, host };
}

async function settled(ctl) {
  for (;;) {
    const s = await ctl.call('upd_status');
    if (s.phase !== 'download') return s;
    await new Promise((r) => setTimeout(r, 1));
  }
}

const BYTES = new Uint8Array(Array.from({ length: 23 }, (_, i) => (i * 37) & 0xff));

test('only a newer, well formed release signed by the publisher is offered', () => {
  const key = parseUpdateKey(KEY);
  const good = release(BYTES);
  const other = crypto.generateKeyPairSync('ed25519').privateKey;
  const cases = [
    ['signed by the publisher', good, true],
    ['a beta channel, signed with it', release(BYTES, { ch: 'beta' }), true],
    ['no channel: signed as the empty one', (({ ch: _, ...rest }) => rest)(good), true],
    ['the client version itself', release(BYTES, { version: '10.46' }), false],
    ['10.5 is older than 10.46', release(BYTES, { version: '10.5' }), false],
    ['signed by someone else', { ...good, sig: signText(updateSignedText(good), other) }, false],
    ['another size than signed', { ...good, size: good.size + 1 }, false],
    ['another digest than signed', { ...good, sha: '0'.repeat(64) }, false],
    ['another channel than signed', { ...good, ch: 'beta' }, false],
    ['no signature', { ...good, sig: undefined }, false],
    ['a signature that is no base64', { ...good, sig: '!!' }, false],
    ['a short signature', { ...good, sig: good.sig.slice(0, 40) }, false],
    ['no pieces', release(BYTES, { nchunks: 0 }), false],
    ['a fractional piece count', release(BYTES, { nchunks: 1.5 }), false],
    ['an upper-case digest', (() => { const r = release(BYTES); return { ...r, sha: r.sha.toUpperCase() }; })(), false],
    ['nothing', null, false],
  ];
  for (const [what, info, offered] of cases) assert.equal(offeredRelease(info, key) !== null, offered, what);
  assert.equal(offeredRelease(good, null), null, 'without a key nothing is offered');
  assert.equal(parseUpdateKey(''), null);
  assert.equal(parseUpdateKey('short='), null);
});

test('a release signed by node\'s own crypto in the golden file is offered as it is, and only so', () => {
  const vector = JSON.parse(readFileSync(new URL('../vectors/update-signed.json', import.meta.url), 'utf8'));
  const key = parseUpdateKey(vector.key);
  const installer = Buffer.from(vector.installer, 'base64');
  assert.equal(vector.release.size, installer.length);
  assert.equal(vector.release.sha, crypto.createHash('sha256').update(installer).digest('hex'));
  const offered = { ...vector.release, nchunks: 1 };
  assert.deepEqual(offeredRelease(offered, key), offered);
  for (const [field, value] of [['version', '10.48'], ['size', 121], ['ch', ''], ['sha', 'f'.repeat(64)]]) {
    assert.equal(offeredRelease({ ...offered, [field]: value }, key), null, field);
  }
});

test('a good release downloads piece by piece into the installer file and is ready', async () => {
  const info = { current: release(BYTES) };
  const engine = scripted(info, { current: BYTES });
  const { ctl, host } = controller(engine);
  const check = await ctl.call('upd_check');
  assert.deepEqual(check, { current: '10.46', info: info.current, state: null, tester: true });

  const first = await ctl.call('upd_download');
  const second = await ctl.call('upd_download');
  assert.deepEqual(first, { phase: 'download', version: '10.47', done: 0, total: 5, path: '' });
  assert.deepEqual([second.phase, second.version], ['download', '10.47'], 'the same download');
  const done = await settled(ctl);
  assert.deepEqual(done, { phase: 'ready', version: '10.47', done: 5, total: 5, path: 'Ombrel_Setup_10.47.exe' });
  assert.deepEqual(engine.asked, [0, 1, 2, 3, 4], 'one download for two calls');
  assert.deepEqual(host.writes.map(([, first]) => first), [true, false, false, false, false]);
  assert.deepEqual(host.files.get('10.47'), [...BYTES]);
  assert.ok(host.lines.includes('обновление скачано: 10.47'));
  assert.deepEqual(await ctl.call('upd_download'), done, 'a ready one is not fetched again');

  assert.deepEqual(await ctl.call('upd_install'), { launched: true, path: 'Ombrel_Setup_10.47.exe' });
  const { sha, size, sig } = info.current;
  assert.deepEqual(host.ran, [{ version: '10.47', size, sha, ch: '', sig }], 'the native side checks it all again');
});

test('a served file that differs from the signed one ends in "error" and is removed', async () => {
  const flipped = BYTES.slice();
  flipped[7] ^= 0xff;
  const cases = [
    ['a byte flipped', flipped, [0, 1, 2, 3, 4]],
    ['cut short', BYTES.subarray(0, 21), [0, 1, 2, 3, 4]],
    ['longer than signed', new Uint8Array([...BYTES, 1, 2, 3]), [0, 1, 2, 3, 4]],
  ];
  for (const [what, served, asked] of cases) {
    const engine = scripted({ current: release(BYTES) }, { current: served });
    const { ctl, host } = controller(engine);
    await ctl.call('upd_download');
    const s = await settled(ctl);
    assert.deepEqual([s.phase, s.error], ['error', DOWNLOAD_CORRUPT], what);
    assert.deepEqual(engine.asked, asked, what);
    assert.deepEqual(host.discarded, ['10.47'], what);
    assert.equal(host.files.size, 0, what);
    assert.ok(host.lines.includes(`обновление не скачалось: ${DOWNLOAD_CORRUPT}`), what);
    await assert.rejects(ctl.call('upd_install'), { message: DOWNLOAD_FIRST }, what);
    assert.equal(host.ran.length, 0);
  }
});

test('"error" shows only once the refused file is gone', async () => {
  const flipped = BYTES.slice();
  flipped[7] ^= 0xff;
  const { ctl, host } = controller(scripted({ current: release(BYTES) }, { current: flipped }));
  const remove = host.updDiscard;
  host.updDiscard = async (version) => {
    await new Promise((r) => setTimeout(r, 50));
    await remove(version);
  };
  await ctl.call('upd_download');
  const s = await settled(ctl);
  assert.deepEqual([s.phase, host.files.size], ['error', 0]);
});

test('a refused piece, or the link going to the fallback, ends the download in "error"', async () => {
  const failing = scripted({ current: release(BYTES) }, { current: BYTES });
  const part = failing.updPart;
  failing.updPart = (i) => (i === 2 ? Promise.reject(new ServerError('update_incomplete')) : part(i));
  const a = controller(failing);
  await a.ctl.call('upd_download');
  const s = await settled(a.ctl);
  assert.deepEqual([s.phase, s.done, s.error], ['error', 2, 'Файл обновления загрузился не полностью.']);
  assert.deepEqual(a.host.discarded, ['10.47']);

  const moving = scripted({ current: release(BYTES) }, { current: BYTES }, {
    gate: async (i) => {
      if (i === 1) b.ctl.net_ = { mode: 'lan', addr: '127.0.0.1:2' };
    },
  });
  const b = controller(moving);
  await b.ctl.call('upd_download');
  const t = await settled(b.ctl);
  assert.equal(t.phase, 'error');
  assert.deepEqual(moving.asked, [0, 1], 'nothing is fetched from the fallback');
  assert.deepEqual(b.host.discarded, ['10.47']);
});

test('nothing is offered away from the primary server, unsigned, or without a key', async () => {
  const cases = [
    ['on the fallback', (ctl) => { ctl.net_ = { mode: 'lan', addr: 'x' }; }],
    ['while down', (ctl) => { ctl.net_ = { mode: 'down', addr: '' }; }],
    ['a build without a key', (ctl) => { ctl.updateKey = null; }],
    ['a signature by someone else', (_ctl, info) => { info.current = { ...info.current, sig: signText('x', crypto.generateKeyPairSync('ed25519').privateKey) }; }],
  ];
  for (const [what, arrange] of cases) {
    const info = { current: release(BYTES) };
    const engine = scripted(info, { current: BYTES });
    const { ctl, host } = controller(engine);
    arrange(ctl, info);
    assert.equal((await ctl.call('upd_check')).info, null, what);
    await assert.rejects(ctl.call('upd_download'), { message: NO_NEW_VERSION }, what);
    assert.deepEqual([engine.asked, host.writes], [[], []], what);
    assert.deepEqual(await ctl.call('upd_status'), { phase: 'idle' }, what);
  }
});

test('a download replaced by a newer release stops before its next write', async () => {
  let release1;
  const hold = new Promise((r) => {
    release1 = r;
  });
  const info = { current: release(BYTES) };
  const newer = new Uint8Array([9, 8, 7, 6, 5, 4]);
  const served = { current: BYTES };
  const engine = scripted(info, served, {
    gate: async (i) => {
      if (served.current === BYTES && i === 1) await hold;
    },
  });
  const { ctl, host } = controller(engine);
  await ctl.call('upd_download');
  await until(() => engine.asked.length >= 2, 'the download to ask for its second piece', () => new Promise((r) => setTimeout(r, 1)));
  info.current = release(newer, { version: '10.48' });
  served.current = newer;
  const second = await ctl.call('upd_download');
  assert.equal(second.version, '10.48');
  assert.equal((await settled(ctl)).phase, 'ready');
  release1();
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(host.writes.map(([v]) => v), ['10.47', '10.48', '10.48'], 'the old task wrote nothing more');
  assert.deepEqual((await ctl.call('upd_status')).version, '10.48');
  assert.deepEqual(host.discarded, []);
});

test('an installer refused at the hand-over turns the state to "error"', async () => {
  const { ctl, host } = controller(scripted({ current: release(BYTES) }, { current: BYTES }));
  await assert.rejects(ctl.call('upd_install'), { message: DOWNLOAD_FIRST }, 'nothing downloaded');
  await ctl.call('upd_download');
  await settled(ctl);
  host.runError = 'Сначала скачай обновление.';
  await assert.rejects(ctl.call('upd_install'), { message: DOWNLOAD_FIRST });
  assert.deepEqual(await ctl.call('upd_status'), { phase: 'error', version: '10.47', done: 5, total: 5, path: 'Ombrel_Setup_10.47.exe', error: DOWNLOAD_FIRST });
  assert.ok(host.lines.includes('запуск установки обновления 10.47'));
  await assert.rejects(ctl.call('upd_install'), { message: DOWNLOAD_FIRST }, 'no second hand-over');
  assert.equal(host.ran.length, 1);
});

test('the updater needs an account', async () => {
  const { ctl } = controller(null);
  for (const action of ['upd_check', 'upd_download', 'upd_install']) {
    await assert.rejects(ctl.call(action), { message: 'Сначала войди в аккаунт.' }, action);
  }
});

test('update information that takes over 15 s makes upd_check fail with "timeout"', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const engine = scripted({ current: release(BYTES) }, { current: BYTES });
  engine.updInfo = () => new Promise(() => {});
  const { ctl } = controller(engine);
  const check = ctl.call('upd_check');
  t.mock.timers.tick(14_999);
  const early = await Promise.race([check.then(() => 'answered', () => 'failed'), Promise.resolve('waiting')]);
  assert.equal(early, 'waiting');
  t.mock.timers.tick(1);
  await assert.rejects(check, { message: 'timeout' });
});
