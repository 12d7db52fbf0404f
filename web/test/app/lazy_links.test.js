// The lazy file links in a small window: keys and placeholders, markup rewritten as files
// resolve, retries on fake timers, the replaced fetch and Audio, the bounded number of
// resolutions at once, and nothing of a login surviving its end.
import '../support/build_defines.js';
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { AppController } from '../../src/app/controller.js';
import { logoutCore } from '../../src/app/login.js';
import {
  EMPTY_URL, MAX_RUNNING, PLACEHOLDER, decodeKey, encodeKey, installLazyLinks, placeholderOf,
} from '../../src/app/lazy_links.js';
import { NO_FILE } from '../../src/app/file_actions.js';
import { NO_SUCH_STICKER } from '../../src/app/own_stickers.js';
import { ServerError } from '../../src/core/errors.js';
import { utf8Encode } from '../../src/core/bytes.js';
import { Host } from '../../src/bridge/host.js';
import { FakeBridge } from '../support/fakes.js';
import { add, smallWindow } from '../support/small_window.js';

const settle = async () => {
  for (let i = 0; i < 30; i++) await new Promise((r) => setImmediate(r));
};

// An engine whose chats hold `files` ("chat id" → descriptor) and whose downloads `fetchFile`
// answers; every download asked for is kept in `asked`.
function fakeEngine(name, files, fetchFile) {
  const asked = [];
  return {
    name,
    asked,
    retire() {},
    find: (chat, id) => (Object.hasOwn(files, `${chat} ${id}`) ? { id, f: files[`${chat} ${id}`] } : undefined),
    downloadParts: (f, progress) => {
      asked.push(f.b);
      return fetchFile(f, progress);
    },
  };
}

const bytesOf = (text) => utf8Encode(text);
const serve = async (f, progress) => {
  progress?.(0.5);
  progress?.(1);
  return [bytesOf(`${f.b}:`), bytesOf('end')];
};

function world({ files = { '@bob m1': { b: 'blob1', m: 'image/png' } }, fetchFile = serve, handlers = {} } = {}) {
  const win = smallWindow();
  const lines = [];
  const bridge = new FakeBridge(handlers);
  const ctl = new AppController(new Host(bridge, null, { log: (l) => lines.push(l) }));
  ctl.c = fakeEngine('alice', files, fetchFile);
  const kf = installLazyLinks({ win, controller: ctl });
  return { win, ctl, kf, lines, bridge, engine: ctl.c };
}

const blobText = async (win, url) => win.blobAt(url).text();

test('keys are base64url JSON arrays and placeholders the transparent GIF with the key', () => {
  const cases = [
    [['f', '@bob', 'm1'], 'WyJmIiwiQGJvYiIsIm0xIl0'],
    [['s', '0123456789abcdef'], 'WyJzIiwiMDEyMzQ1Njc4OWFiY2RlZiJd'],
    // "+" and "/" of standard base64 become "-" and "_".
    [['f', '#ab', '>?>'], 'WyJmIiwiI2FiIiwiPj8-Il0'],
    [['f', '@ü', '??~'], 'WyJmIiwiQMO8IiwiPz9-Il0'],
  ];
  for (const [parts, key] of cases) {
    assert.equal(encodeKey(parts), key, JSON.stringify(parts));
    assert.match(key, /^[A-Za-z0-9_-]+$/);
    assert.deepEqual(decodeKey(key), parts);
  }
  const { kf } = world({ files: {} });
  assert.equal(kf.file('@bob', 'm1'), `${PLACEHOLDER}#kf=WyJmIiwiQGJvYiIsIm0xIl0`);
  assert.equal(kf.stk('0123456789abcdef'), `${PLACEHOLDER}#kf=WyJzIiwiMDEyMzQ1Njc4OWFiY2RlZiJd`);
  assert.equal(PLACEHOLDER, 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7');
  // Anything but an array of texts of one of the two forms is no key.
  const refused = [{ f: 1 }, 'f', ['f', '@bob'], ['f', '@bob', 7], ['s', null], ['s', ['x']], ['s'], ['f', { a: 1 }, 'm1']];
  for (const value of refused) assert.equal(decodeKey(encodeKey(value)), null, JSON.stringify(value));
  assert.equal(decodeKey('!!!'), null);
  assert.equal(decodeKey(encodeKey(['x', 'abc'])).length, 2, 'another first element reads as a sticker');
});

test('two calls make one resolution; once resolved the URL itself is handed out', async () => {
  const { win, kf, engine } = world();
  const first = kf.file('@bob', 'm1');
  assert.equal(kf.file('@bob', 'm1'), first);
  await settle();
  assert.equal(engine.asked.length, 1);
  const url = await kf.fileUrl('@bob', 'm1');
  assert.equal(engine.asked.length, 1);
  assert.equal(kf.file('@bob', 'm1'), url);
  assert.equal(await blobText(win, url), 'blob1:end');
  assert.equal(win.blobAt(url).type, 'image/png');
  const key = encodeKey(['f', '@bob', 'm1']);
  assert.deepEqual(win.dl, [{ key, p: 0.5 }, { key, p: 1 }]);
});

test('every placeholder of a key in markup gets the one URL, the text around it kept', async () => {
  const { win, kf } = world();
  const ph = kf.file('@bob', 'm1');
  await kf.fileUrl('@bob', 'm1');
  const url = kf.file('@bob', 'm1');
  const other = placeholderOf(encodeKey(['f', '@bob', 'none']));
  const img = add(win, 'img', { src: ph, alt: ph });
  const box = add(win, 'div');
  const div = add(win, 'div', { style: `background: url("${ph}") center / cover; color: red` }, box);
  const link = add(win, 'a', { href: `${ph}?x=1`, 'data-big': `${ph} ${other}` }, div);
  await settle();
  assert.equal(img.getAttribute('src'), url);
  assert.equal(img.getAttribute('alt'), ph, 'attributes outside the six stay');
  assert.equal(div.getAttribute('style'), `background: url("${url}") center / cover; color: red`);
  assert.equal(link.getAttribute('href'), `${url}?x=1`);
  assert.equal(link.getAttribute('data-big'), `${url} ${other}`, 'an unresolved key stays as it is');
  // A watched attribute set later is rewritten too.
  img.setAttribute('poster', `${ph}`);
  await settle();
  assert.equal(img.getAttribute('poster'), url);
});

test('markup shown before its key resolves is rewritten when it does', async () => {
  let release;
  const { win, kf } = world({ fetchFile: (f) => new Promise((r) => { release = () => r([bytesOf(f.b)]); }) });
  const ph = kf.file('@bob', 'm1');
  const img = add(win, 'img', { src: ph });
  const video = add(win, 'video', { poster: ph, 'data-u': `u:${ph}` });
  await settle();
  assert.equal(img.getAttribute('src'), ph);
  release();
  await settle();
  const url = kf.file('@bob', 'm1');
  assert.notEqual(url, ph);
  assert.deepEqual([img.getAttribute('src'), video.getAttribute('poster'), video.getAttribute('data-u')], [url, url, `u:${url}`]);
});

test('files that could run in the page are served as plain bytes, whatever the letter case', async () => {
  const types = [
    ['image/svg+xml', 'application/octet-stream'],
    ['image/SVG+xml', 'application/octet-stream'],
    ['IMAGE/SVG+XML', 'application/octet-stream'],
    ['video/x-svg-ish', 'application/octet-stream'],
    ['text/html', 'application/octet-stream'],
    ['application/javascript', 'application/octet-stream'],
    ['', 'application/octet-stream'],
    ['image/png', 'image/png'],
    ['audio/ogg', 'audio/ogg'],
    ['video/mp4', 'video/mp4'],
  ];
  const files = Object.fromEntries(types.map(([m], i) => [`@bob m${i}`, { b: `b${i}`, m }]));
  const stickerTypes = [['image/svg+xml', 'application/octet-stream'], ['Image/Svg+Xml', 'application/octet-stream'], ['image/webp', 'image/webp']];
  const index = stickerTypes.map(([m], i) => ({ id: `${i}`.padStart(16, '0'), kind: 'stk', m }));
  const { win, kf, ctl } = world({
    files,
    handlers: {
      fs_read_text: () => JSON.stringify(index),
      fs_read_bytes: () => 'AAEC',
      unprotect: ({ d }) => d,
    },
  });
  for (const [i, [m, want]] of types.entries()) {
    assert.equal(win.blobAt(await kf.fileUrl('@bob', `m${i}`)).type, want, `file of ${m}`);
  }
  assert.equal(ctl.c.name, 'alice');
  for (const [m, want] of stickerTypes) {
    const id = index.find((e) => e.m === m).id;
    kf.stk(id);
    const url = await kf.retry(encodeKey(['s', id]));
    assert.equal(win.blobAt(url).type, want, `sticker of ${m}`);
    assert.deepEqual([...new Uint8Array(await win.blobAt(url).arrayBuffer())], [0, 1, 2]);
  }
});

test('a missing or damaged file gets one attempt, a log line and its text, and stays failed until retry', async () => {
  const cases = [
    ['no message', {}, null, NO_FILE],
    ['no_file', { '@bob m1': { b: 'gone' } }, new ServerError('no_file'), 'Файл больше не хранится на сервере: его уже скачали или он устарел. Попроси прислать ещё раз.'],
    ['not_found', { '@bob m1': { b: 'gone' } }, new ServerError('not_found'), 'Не найдено.'],
    ['file_corrupt', { '@bob m1': { b: 'bad' } }, new ServerError('file_corrupt'), 'Файл повреждён.'],
  ];
  for (const [what, files, failure, text] of cases) {
    const { win, kf, lines, engine } = world({ files, fetchFile: () => Promise.reject(failure) });
    const key = encodeKey(['f', '@bob', 'm1']);
    assert.equal(await kf.fileUrl('@bob', 'm1'), EMPTY_URL, what);
    assert.deepEqual(win.dl, [{ key, err: text }], what);
    assert.deepEqual(lines, [`файл не открылся (попытка 1): ${text}`], what);
    // Neither another sight nor a success elsewhere starts it again; retry does.
    add(win, 'img', { src: kf.file('@bob', 'm1') });
    await settle();
    assert.equal(await kf.fileUrl('@bob', 'm1'), EMPTY_URL);
    assert.equal(lines.length, 1, what);
    assert.equal(await kf.retry(key), EMPTY_URL);
    assert.equal(lines.length, 2, `${what}: retry tries again`);
    assert.equal(engine.asked.length, failure ? 2 : 0);
  }
  const { win, kf, lines } = world({ handlers: { fs_read_text: () => '[]' } });
  assert.equal(await kf.fileUrl('@bob', 'm1').then(() => kf.retry(encodeKey(['s', 'abcdef0123456789']))), EMPTY_URL);
  assert.deepEqual(win.dl.at(-1), { key: encodeKey(['s', 'abcdef0123456789']), err: NO_SUCH_STICKER });
  assert.equal(lines.length, 1);
});

test('a failure on every attempt gives retry 1 to 4 after pauses of 1.5, 3, 4.5 and 6 s, then its text', async (t) => {
  mock.timers.enable({ apis: ['setTimeout'] });
  t.after(() => mock.timers.reset());
  const { win, kf, engine, lines } = world({ fetchFile: () => Promise.reject(new ServerError('disconnected')) });
  const key = encodeKey(['f', '@bob', 'm1']);
  let result = null;
  kf.fileUrl('@bob', 'm1').then((u) => { result = u; });
  await settle();
  const steps = [[1500, 2], [3000, 3], [4500, 4], [6000, 4]];
  for (const [i, [ms, attempts]] of steps.entries()) {
    assert.deepEqual(win.dl.at(-1), { key, retry: i + 1 });
    mock.timers.tick(ms - 1);
    await settle();
    assert.equal(engine.asked.length, i + 1, `no attempt before ${ms} ms`);
    mock.timers.tick(1);
    await settle();
    assert.equal(engine.asked.length, attempts);
  }
  assert.equal(result, EMPTY_URL);
  assert.deepEqual(win.dl.map((d) => d.retry ?? d.err), [1, 2, 3, 4, 'Ошибка сервера: disconnected']);
  assert.deepEqual(lines, [1, 2, 3, 4].map((n) => `файл не открылся (попытка ${n}): Ошибка сервера: disconnected`));
  // A network failure is forgotten: the next sight tries again.
  kf.file('@bob', 'm1');
  await settle();
  assert.equal(engine.asked.length, 5);
});

test('a failure without a text is announced as "Не удалось загрузить"', async (t) => {
  mock.timers.enable({ apis: ['setTimeout'] });
  t.after(() => mock.timers.reset());
  const { win, kf, ctl } = world();
  ctl.stkBytes = () => Promise.reject(new Error(''));
  const key = encodeKey(['s', '0000000000000000']);
  const done = kf.retry(key);
  for (let i = 0; i < 4; i++) {
    await settle();
    mock.timers.tick(6000);
  }
  assert.equal(await done, EMPTY_URL);
  assert.deepEqual(win.dl.at(-1), { key, err: 'Не удалось загрузить' });
});

test('fetch and Audio of a placeholder wait for the file; other calls pass unchanged', async () => {
  const { win, kf } = world();
  const previous = win.fetched;
  const ph = kf.file('@bob', 'm1');
  const init = { method: 'GET' };
  const got = await win.fetch(ph, init);
  const url = kf.file('@bob', 'm1');
  assert.equal(got.input, url);
  assert.equal(await got.blob.text(), 'blob1:end');
  assert.equal(previous.at(-1)[1], init);
  for (const input of [new URL(ph), { url: ph }]) assert.equal((await win.fetch(input)).input, url);
  const plain = 'data:text/plain,hello#kf=WyJmIiwiQGJvYiIsIm0xIl0';
  assert.equal((await win.fetch(plain)).input, plain, 'a data URL that is not the GIF is untouched');
  const request = { url: 'https://example.org/a' };
  assert.equal((await win.fetch(request)).input, request);

  const other = kf.file('@bob', 'm2');
  const audio = new win.Audio(placeholderOf(encodeKey(['f', '@bob', 'm1'])));
  await settle();
  assert.equal(audio.src, url);
  assert.equal(new win.Audio('sound.ogg').src, 'sound.ogg');
  assert.equal('src' in new win.Audio(), false);
  assert.ok(new win.Audio() instanceof win.Audio);
  assert.notEqual(other, url);
});

test('an Audio of a placeholder gets its source only once the key resolves', async () => {
  let release;
  const { win, kf } = world({ fetchFile: (f) => new Promise((r) => { release = () => r([bytesOf(f.b)]); }) });
  const audio = new win.Audio(kf.file('@bob', 'm1'));
  await settle();
  assert.equal(audio.src, undefined);
  release();
  await settle();
  assert.equal(audio.src, kf.file('@bob', 'm1'));
});

test('at most four resolutions fetch at once, the rest in order; a success touches only its own', async () => {
  const gates = new Map();
  const files = {};
  for (let i = 0; i < 10; i++) files[`@bob m${i}`] = { b: `b${i}`, m: 'image/png' };
  files['@bob gone'] = { b: 'gone' };
  files['@bob flaky'] = { b: 'flaky' };
  let flaky = 0;
  const { win, kf, engine } = world({
    files,
    fetchFile: (f) => {
      if (f.b === 'gone') return Promise.reject(new ServerError('no_file'));
      if (f.b === 'flaky' && flaky++ === 0) return Promise.reject(new ServerError('timeout'));
      return new Promise((r) => gates.set(f.b, () => r([bytesOf(f.b)])));
    },
  });
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const gone = add(win, 'img', { src: kf.file('@bob', 'gone') });
    const flakyImg = add(win, 'img', { src: kf.file('@bob', 'flaky') });
    await settle();
    assert.deepEqual(engine.asked, ['gone', 'flaky']);
    const imgs = [];
    for (let i = 0; i < 10; i++) imgs.push(add(win, 'img', { src: kf.file('@bob', `m${i}`) }));
    await settle();
    assert.deepEqual(engine.asked.slice(2), ['b0', 'b1', 'b2', 'b3'], 'four at once');
    const writes = new Map(imgs.map((img) => [img, 0]));
    for (const img of imgs) {
      const set = img.setAttribute.bind(img);
      img.setAttribute = (k, v) => {
        writes.set(img, writes.get(img) + 1);
        set(k, v);
      };
    }
    gates.get('b2')();
    await settle();
    assert.deepEqual(engine.asked.slice(2), ['b0', 'b1', 'b2', 'b3', 'b4'], 'the next in order');
    assert.deepEqual(imgs.map((img) => writes.get(img)), [0, 0, 1, 0, 0, 0, 0, 0, 0, 0], 'only its own element written');
    // The success restarted the key that failed on the network, which is still shown, and not
    // the missing one.
    assert.equal(engine.asked.filter((b) => b === 'flaky').length, 1, 'its pause is not over, but it is not dead');
    for (let i = 0; i < 20 && gates.size < 12; i++) {
      for (const [b, open] of gates) {
        gates.delete(b);
        open();
      }
      await settle();
      mock.timers.tick(1500);
      await settle();
    }
    assert.ok(imgs.every((img) => img.getAttribute('src').startsWith('blob:')));
    assert.ok(flakyImg.getAttribute('src').startsWith('blob:'));
    assert.ok(gone.getAttribute('src').startsWith(PLACEHOLDER));
    assert.equal(engine.asked.filter((b) => b === 'gone').length, 1, 'the missing file was never restarted');
  } finally {
    mock.timers.reset();
  }
});

test('the number running never passes the limit, however many keys ask', async () => {
  let running = 0;
  let most = 0;
  const files = {};
  for (let i = 0; i < 40; i++) files[`@bob m${i}`] = { b: `b${i}` };
  const { kf } = world({
    files,
    fetchFile: async (f) => {
      most = Math.max(most, ++running);
      await new Promise((r) => setImmediate(r));
      running--;
      return [bytesOf(f.b)];
    },
  });
  const urls = await Promise.all(Object.keys(files).map((k) => kf.fileUrl('@bob', k.split(' ')[1])));
  assert.ok(urls.every((u) => u.startsWith('blob:')));
  assert.equal(most, MAX_RUNNING);
});

test('the end of a login revokes every URL, discards what runs, and the next account gets none', async () => {
  let release;
  const { win, kf, ctl } = world({
    files: { '@bob m1': { b: 'b1' }, '@bob m2': { b: 'b2' } },
    fetchFile: (f) => (f.b === 'b2' ? new Promise((r) => { release = () => r([bytesOf(f.b)]); }) : serve(f)),
  });
  const old = await kf.fileUrl('@bob', 'm1');
  const ph2 = kf.file('@bob', 'm2');
  const img = add(win, 'img', { src: ph2 });
  await settle();
  const events = win.dl.length;
  logoutCore(ctl);
  assert.deepEqual(win.liveUrls(), []);
  await assert.rejects(win.fetch(old), /Failed to fetch/);
  release();
  await settle();
  assert.deepEqual(win.liveUrls(), [], 'the running resolution made no URL');
  assert.equal(img.getAttribute('src'), ph2);
  assert.equal(win.dl.length, events, 'and announced nothing');

  ctl.c = fakeEngine('carol', {}, serve);
  assert.notEqual(kf.file('@bob', 'm1'), old);
  assert.equal(await kf.fileUrl('@bob', 'm1'), EMPTY_URL);
  assert.deepEqual(ctl.c.asked, []);
  assert.deepEqual(win.liveUrls(), []);
  assert.equal(win.dl.at(-1).err, NO_FILE);
});

test('keys reach only the own history and sticker index, never a path made of them', async () => {
  const { kf, bridge, engine, win } = world({
    handlers: { fs_read_text: () => JSON.stringify([{ id: 'abcdef0123456789', kind: 'stk', m: 'image/png' }]), fs_read_bytes: () => null },
  });
  const keys = [
    ['f', '../../carol/vault.json', 'x'],
    ['f', '@carol', '../vault'],
    ['f', '#0123456789abcdef', 'm1'],
    ['s', '../../carol/stickers/abcdef0123456789'],
    ['s', 'abcdef0123456789/../../x'],
    ['s', '..'],
  ];
  for (const parts of keys) assert.equal(await kf.retry(encodeKey(parts)), EMPTY_URL, JSON.stringify(parts));
  assert.deepEqual(engine.asked, []);
  const paths = bridge.calls.map(([, args]) => args.rel);
  assert.ok(paths.every((rel) => rel === 'alice/stickers/index.json'), paths.join(' '));
  assert.deepEqual(win.dl.map((d) => d.err), [NO_FILE, NO_FILE, NO_FILE, NO_SUCH_STICKER, NO_SUCH_STICKER, NO_SUCH_STICKER]);

  // Elements that are not texts: no attempt, no event, and the key stays failed.
  for (const parts of [['f', '@bob', 1], ['s', { id: 'x' }], ['f', null, 'm1']]) {
    const key = encodeKey(parts);
    await assert.rejects(kf.retry(key));
    await assert.rejects(kf.retry(key));
  }
  await assert.rejects(kf.fileUrl(null, 'm1'));
  assert.equal(win.dl.length, keys.length);
  assert.equal(bridge.calls.length, 3);
});
