// Saving a message's file into the Downloads folder over a scripted engine and native side.
import '../support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AppController, NEED_LOGIN } from '../../src/app/controller.js';
import { NO_FILE, SLICE, publishSaveReveal, rememberedKey } from '../../src/app/save_reveal.js';

function storage() {
  const items = new Map();
  return { items, getItem: (k) => items.get(k) ?? null, setItem: (k, v) => items.set(k, String(v)) };
}

// parts: the decrypted parts of the one file message "m1" of chat "@bob"; `fail` ends the
// download with that error after the parts before it.
function setup({ parts = [new Uint8Array([1, 2, 3])], f = { b: 'blob', n: 'report.pdf', s: 3 }, fail = null, store = storage() } = {}) {
  const calls = [];
  const disk = new Map();
  const host = {
    async dlBegin(name) {
      calls.push(['begin', name]);
      const path = `/home/u/Downloads/Ombrel/${name}`;
      disk.set(path, []);
      return path;
    },
    async dlAppend(path, bytes) {
      calls.push(['append', bytes.length]);
      disk.get(path).push(bytes);
    },
    async dlExists(path) {
      return disk.has(path);
    },
    async dlReveal(path) {
      calls.push(['reveal', path]);
    },
    log() {},
  };
  const ctl = new AppController(host);
  ctl.c = {
    find: (chat, id) => (chat === '@bob' && id === 'm1' ? { id, f } : undefined),
    async downloadParts(file, progress, onPart) {
      assert.equal(file, f);
      calls.push(['download']);
      for (const part of parts) await onPart(part);
      if (fail) throw fail;
    },
  };
  const api = {};
  publishSaveReveal(api, ctl, store);
  return { api, ctl, calls, disk, store };
}

test('a file is saved part by part, remembered and revealed; asked again, it is only shown', async () => {
  const { api, calls, disk, store } = setup({ parts: [new Uint8Array([1, 2]), new Uint8Array([3])] });
  const first = await api.saveReveal('@bob', 'm1');
  const path = '/home/u/Downloads/Ombrel/report.pdf';
  assert.deepEqual(first, { path, again: false });
  assert.deepEqual(disk.get(path).flatMap((b) => [...b]), [1, 2, 3]);
  assert.deepEqual(calls, [['download'], ['begin', 'report.pdf'], ['append', 2], ['append', 1], ['reveal', path]]);
  assert.equal(store.items.get(rememberedKey('@bob', 'm1')), path);
  calls.length = 0;
  assert.deepEqual(await api.saveReveal('@bob', 'm1'), { path, again: true });
  assert.deepEqual(calls, [['reveal', path]], 'nothing written');
  // Gone from the folder: saved anew.
  disk.delete(path);
  assert.deepEqual(await api.saveReveal('@bob', 'm1'), { path, again: false });
});

test('a zero-byte file is begun and revealed without any append', async () => {
  for (const parts of [[], [new Uint8Array(0)]]) {
    const { api, calls } = setup({ parts, f: { b: 'blob', n: 'empty.txt', s: 0 } });
    await api.saveReveal('@bob', 'm1');
    assert.deepEqual(calls.map(([c]) => c), ['download', 'begin', 'reveal']);
  }
});

test('a part over 4 MiB goes in slices of 4 MiB, in order', async () => {
  const big = new Uint8Array(SLICE * 2 + 5);
  const { api, calls } = setup({ parts: [big], f: { b: 'blob', n: 'big.bin', s: big.length } });
  await api.saveReveal('@bob', 'm1');
  assert.deepEqual(calls.filter(([c]) => c === 'append').map(([, n]) => n), [SLICE, SLICE, 5]);
});

test('the name is cleaned of disguising characters; none gives "файл"', async () => {
  const cases = [
    ['invoice\u202Efdp.exe', 'invoicefdp.exe'],
    ['a\u200Bb.txt', 'ab.txt'],
    ['a.exe. . ', 'a.exe'],
    ['\u202E. .', 'файл'],
    [undefined, 'файл'],
    ['', 'файл'],
  ];
  for (const [n, saved] of cases) {
    const { api, calls } = setup({ f: { b: 'blob', n, s: 3 } });
    await api.saveReveal('@bob', 'm1');
    assert.deepEqual(calls[1], ['begin', saved], String(n));
  }
});

test('a download failing midway leaves the file unremembered; one failing at once begins none', async () => {
  const midway = setup({ parts: [new Uint8Array([1])], fail: new Error('Файл повреждён.') });
  await assert.rejects(midway.api.saveReveal('@bob', 'm1'), { message: 'Файл повреждён.' });
  assert.deepEqual(midway.calls.map(([c]) => c), ['download', 'begin', 'append']);
  assert.equal(midway.store.items.size, 0);

  const early = setup({ parts: [], fail: new Error('Файл повреждён.') });
  await assert.rejects(early.api.saveReveal('@bob', 'm1'), { message: 'Файл повреждён.' });
  assert.deepEqual(early.calls.map(([c]) => c), ['download']);
});

test('no account, no message or no file: refused before anything is written', async () => {
  const { api, ctl, calls } = setup();
  await assert.rejects(api.saveReveal('@bob', 'nope'), { message: NO_FILE });
  await assert.rejects(api.saveReveal('@alice', 'm1'), { message: NO_FILE });
  ctl.c = null;
  await assert.rejects(api.saveReveal('@bob', 'm1'), { message: NEED_LOGIN });
  assert.deepEqual(calls, []);
});

test('a storage that refuses reads and writes still saves; nothing is remembered', async () => {
  const refusing = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('denied'); } };
  const { api } = setup({ store: refusing });
  assert.equal((await api.saveReveal('@bob', 'm1')).again, false);
  assert.equal((await api.saveReveal('@bob', 'm1')).again, false);
  assert.equal((await setup({ store: null }).api.saveReveal('@bob', 'm1')).again, false);
});

test('the page\'s own bytes are saved under a clean name and shown; anything but bytes is refused', async () => {
  const png = new Uint8Array(SLICE + 3).fill(7);
  const { api, calls, disk } = setup();
  const path = '/home/u/Downloads/Ombrel/tolva-anna.png';
  assert.deepEqual(await api.saveReveal({ name: 'tolva-anna.png\u202e. ', bytes: png }), { path, again: false });
  assert.deepEqual(calls, [['begin', 'tolva-anna.png'], ['append', SLICE], ['append', 3], ['reveal', path]]);
  assert.equal(disk.get(path).reduce((n, b) => n + b.length, 0), png.length);
  for (const bytes of [undefined, 'AAAA', [1, 2]]) {
    calls.length = 0;
    await assert.rejects(api.saveReveal({ name: 'x.png', bytes }), { message: NO_FILE });
    assert.deepEqual(calls, []);
  }
});
