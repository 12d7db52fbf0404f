// The controller's file and picture entries and the lazy links through the development server:
// a whole file made by a peer on node's own crypto opens through the links, a large file sent
// from a file object is read back raw and opened by node's ChaCha20-Poly1305, group and profile
// pictures, and the links and the streamed send while the server drops the connection.
import '../../web/test/support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { encodeKey, installLazyLinks } from '../../web/src/app/lazy_links.js';
import { publishPageApi } from '../../web/src/app/controller.js';
import { logoutCore } from '../../web/src/app/login.js';
import { BAD_REF, GROUP_PICTURE_TOO_BIG } from '../../web/src/app/file_actions.js';
import { UserError } from '../../web/src/app/error_text.js';
import { nodeOpenChunked, nodeSealWhole } from '../../web/test/support/node_blobs.js';
import { add, smallWindow } from '../../web/test/support/small_window.js';
import { DevServer, keepConnected, pair, tally, uniqueName, waitFor, TestAccount } from './support.js';
import { NodePeer } from './peer.js';

const server = DevServer.shared();
const MiB = 1_048_576;
const PIECE = 65_536;
const b64 = (bytes) => Buffer.from(bytes).toString('base64');

// The page of an account: its controller, the lazy links in a small window and the page API.
function pageOf(acct) {
  const ctl = acct.attachController();
  const win = smallWindow();
  const kf = installLazyLinks({ win, controller: ctl });
  const api = {};
  publishPageApi(api, ctl, win);
  return { ctl, win, kf, api };
}

const bytesAt = async (win, url) => Buffer.from(await win.blobAt(url).arrayBuffer());

// A file object of the web view over `bytes`, keeping every slice asked for.
function fileObject(bytes, name, type) {
  const file = new File([bytes], name, { type });
  const slices = [];
  return {
    slices,
    file: { size: file.size, name: file.name, type: file.type, slice: (from, to) => (slices.push([from, to]), file.slice(from, to)) },
  };
}

// The raw pieces of a blob as the server keeps them, fetched by the peer.
async function rawBlob(peer, id) {
  const first = await peer.call({ t: 'blob_get', id, idx: 0 });
  const pieces = [Buffer.from(first.d, 'base64')];
  for (let i = 1; i < (first.n || 1); i++) pieces.push(Buffer.from((await peer.call({ t: 'blob_get', id, idx: i })).d, 'base64'));
  return Buffer.concat(pieces);
}

// A peer on node crypto, logged in with `opks` one-time prekeys until the test ends.
async function onlinePeer(t, prefix, opks) {
  const peer = new NodePeer(uniqueName(prefix));
  await peer.register(server.port);
  await peer.login(server.port, opks);
  t.after(() => peer.close());
  return peer;
}

async function peerUpload(peer, blob) {
  const { id } = await peer.call({ t: 'blob_begin', size: blob.length });
  const n = Math.max(1, Math.ceil(blob.length / PIECE));
  for (let i = 0; i < n; i++) await peer.call({ t: 'blob_chunk', id, idx: i, d: b64(blob.subarray(i * PIECE, (i + 1) * PIECE)) });
  await peer.call({ t: 'blob_end', id, n });
  return id;
}

test('a whole file sealed by a peer on node crypto resolves through the lazy links to its bytes', async (t) => {
  const peer = await onlinePeer(t, 'kp', 2);
  const e = await (await TestAccount.open(uniqueName('ke'))).signUp(server);
  const { win, kf } = pageOf(e);
  const plain = crypto.randomBytes(150_000);
  const key = crypto.randomBytes(32);
  const id = await peerUpload(peer, Buffer.from(nodeSealWhole(key, crypto.randomBytes(12), plain)));
  await peer.send(e.name, { k: 'm', id: 'nodefile0001', t: '', f: { b: id, k: b64(key), n: 'снимок.png', s: plain.length, m: 'image/png' } });
  const chat = `@${peer.name}`;
  await waitFor(() => e.find(chat, 'nodefile0001'), 'the peer\'s file message');
  const img = add(win, 'img', { src: kf.file(chat, 'nodefile0001') });
  await waitFor(() => img.getAttribute('src').startsWith('blob:'), 'the picture resolved');
  const url = img.getAttribute('src');
  assert.ok((await bytesAt(win, url)).equals(plain));
  assert.equal(win.blobAt(url).type, 'image/png');
  assert.deepEqual(win.dl.at(-1), { key: encodeKey(['f', chat, 'nodefile0001']), p: 1 });
});

test('a large file sent from a file object is the chunked format node opens, with only the allowed extras', async (t) => {
  const peer = await onlinePeer(t, 'sp', 4);
  const a = await (await TestAccount.open(uniqueName('sa'))).signUp(server);
  const { api } = pageOf(a);
  const myKey = a.engine.identity.signPubB64();
  const chat = `@${peer.name}`;
  const cases = [
    ['kept within limits', { w: 640.4, h: 480, d: 3, stk: true, th: 'data:image/jpeg;base64,AAAA', b: 'forged', k: 'forged', n: 'forged', s: 1, v: 1, evil: '<x>' },
      { w: 640, h: 480, d: 3, stk: 1, th: 'data:image/jpeg;base64,AAAA' }],
    ['all out of limits', { th: 'javascript:alert(1)', w: 1e9, h: -5, d: 'три', vm: 0, gif: '' }, {}],
    ['not a record', 'w=5', {}],
  ];
  for (const [what, extra, kept] of cases) {
    const plain = crypto.randomBytes(MiB + 5000);
    const { file } = fileObject(plain, 'отчёт.pdf', 'application/pdf');
    const { msg, errors } = await api.sendBig(chat, file, { text: what, extra }, undefined);
    assert.deepEqual({ ...errors }, {}, what);
    const push = await peer.nextPush();
    const { p } = peer.open(push, myKey);
    assert.equal(p.t, what);
    const { b, k, n, s, m, v, ...rest } = p.f;
    assert.deepEqual([n, s, m, v, b], ['отчёт.pdf', plain.length, 'application/pdf', 2, msg.f.b], what);
    assert.deepEqual(rest, kept, what);
    const blob = await rawBlob(peer, b);
    assert.equal(blob.length, 16 + plain.length + 16 * 2);
    assert.ok(Buffer.from(nodeOpenChunked(Buffer.from(k, 'base64'), blob)).equals(plain), `${what}: node opens the blob`);
  }
});

test('sendBig names an unnamed file, quotes, clears the draft and reads 1 MiB slices once each', async () => {
  const [a, b] = await pair(server, 'sb');
  const { ctl, api } = pageOf(a);
  const chat = `@${b.name}`;
  const [first] = await a.engine.sendMessage(chat, 'на это отвечаю');
  await ctl.call('meta', { chat, draft: 'черновик' });
  assert.equal((await ctl.call('chats')).find((row) => row.key === chat).draft, 'черновик');
  const plain = crypto.randomBytes(40 * MiB);
  const { file, slices } = fileObject(plain, '', '');
  const shares = [];
  const { msg } = await api.sendBig(chat, file, { text: 'большой', re: first.id }, (p) => shares.push(p));
  assert.deepEqual([msg.f.n, msg.f.m, msg.f.s, msg.f.v], ['файл', 'application/octet-stream', plain.length, 2]);
  assert.deepEqual({ ...msg.re }, { id: first.id, from: a.name, text: 'на это отвечаю' });
  assert.equal((await ctl.call('chats')).find((row) => row.key === chat).draft, '');
  assert.equal(slices.length, 40);
  assert.deepEqual(slices, Array.from({ length: 40 }, (_, i) => [i * MiB, (i + 1) * MiB]), 'each MiB read once, in order');
  assert.equal(shares.length, 40);
  assert.equal(shares.at(-1), 1);
  await waitFor(() => b.find(`@${a.name}`, msg.id), 'the large file at the receiver');
  assert.ok(Buffer.from(await b.engine.download(b.find(`@${a.name}`, msg.id).f)).equals(plain));
});

test('sendBig and gifUpload fail with the user text, and a file that shrinks mid-send sends nothing', async () => {
  const [a, b] = await pair(server, 'sf');
  const { api } = pageOf(a);
  await server.control('inject', { t: 'blob_begin', code: 'quota', user: a.name, count: 2 });
  const quota = 'Закончилось место для твоих файлов на сервере. Подожди, пока получатели скачают старые файлы.';
  for (const call of [() => api.sendBig(`@${b.name}`, fileObject(Buffer.alloc(10), 'a', '').file, {}), () => api.gifUpload(Buffer.from('GIF89a'))]) {
    const e = await call().then(() => assert.fail('expected a failure'), (x) => x);
    assert.ok(e instanceof UserError);
    assert.equal(e.message, quota);
  }
  const plain = crypto.randomBytes(3 * MiB);
  const shrinking = fileObject(plain, 'x.bin', '').file;
  const slice = shrinking.slice;
  shrinking.slice = (from, to) => slice(from, from >= 2 * MiB ? to - 10 : to);
  await assert.rejects(api.sendBig(`@${b.name}`, shrinking, {}), { message: 'Файл изменился во время отправки.' });
  assert.equal(a.chat(`@${b.name}`).length, 0, 'no message for it');
});

test('group pictures and profile pictures: types, names, references, sizes and their URLs', async () => {
  const [a, b] = await pair(server, 'gp');
  const { ctl } = pageOf(a);
  const other = pageOf(b);
  const uploads = [];
  const upload = a.engine.upload.bind(a.engine);
  a.engine.upload = (bytes, name, mime, extra) => {
    uploads.push([name, mime]);
    return upload(bytes, name, mime, extra);
  };
  const bmp = Buffer.from('BM\x3a\x00\x00\x00', 'latin1');
  const gif = Buffer.from('GIF89a\x01\x00\x01\x00\x00\x00\x00;', 'latin1');
  const cases = [
    ['image/bmp', bmp, 'img', ['group.jpg', 'image/jpeg']],
    ['image/gif', gif, 'gif', ['group.gif', 'image/gif']],
    ['image/png', bmp, 'img', ['group.jpg', 'image/png']],
    ['IMAGE/GIF', gif, 'img', ['group.jpg', 'image/jpeg']],
  ];
  for (const [mime, bytes, kind, named] of cases) {
    const { ref } = await ctl.call('group_img', { data: b64(bytes), mime });
    assert.match(ref, new RegExp(`^${kind}:[A-Za-z0-9_-]{16,32}\\.[A-Za-z0-9+/]{43}=$`), mime);
    assert.deepEqual(uploads.at(-1), named, mime);
    assert.ok(Buffer.from(await b.controller.gifBytes(ref)).equals(bytes), `${mime}: another account fetches it`);
  }
  const big = Buffer.alloc(8_388_609);
  for (const data of ['', b64(big)]) {
    await assert.rejects(ctl.call('group_img', { data, mime: 'image/png' }), { message: GROUP_PICTURE_TOO_BIG });
  }
  assert.equal(uploads.length, cases.length);

  const ref = await a.controller.gifUpload(gif);
  assert.match(ref, /^gif:/);
  assert.deepEqual(uploads.at(-1), ['profile.gif', 'image/gif']);
  await assert.rejects(b.controller.gifBytes(`img:${'a'.repeat(15)}.${'A'.repeat(43)}=`), { message: BAD_REF });

  const first = other.api.gifUrl(ref);
  assert.equal(other.api.gifUrl(ref), first, 'one promise per reference');
  const url = await first;
  assert.equal(other.win.blobAt(url).type, 'image/gif');
  assert.ok((await bytesAt(other.win, url)).equals(gif));
  const bad = `gif:${'x'.repeat(16)}.${'A'.repeat(43)}=`;
  const failed = other.api.gifUrl(bad);
  await assert.rejects(failed);
  assert.notEqual(other.api.gifUrl(bad), failed, 'a failed promise is dropped');
  await other.api.gifUrl(bad).catch(() => {});
  logoutCore(b.controller);
  assert.equal(other.win.blobAt(url), null, 'the end of the login revoked it');
});

test('the links resolve 200 pictures and sendBig delivers every file while connections drop', async (t) => {
  const [a, b] = await pair(server, 'fd');
  const stop = keepConnected([a, b], server);
  t.after(stop);
  const { win, kf } = pageOf(b);
  const pageA = pageOf(a);
  const chatAtA = `@${b.name}`;
  const chatAtB = `@${a.name}`;
  const sent = [];
  for (let i = 0; i < 200; i++) {
    const bytes = crypto.randomBytes(20_000 + i);
    const [msg] = await a.engine.sendFile(chatAtA, bytes, `p${i}.png`, 'image/png');
    sent.push({ id: msg.id, bytes });
  }
  await waitFor(() => sent.every((s) => b.find(chatAtB, s.id)), 'the 200 pictures at the receiver');

  // The connection drops at the 30th, 90th and 150th piece asked for.
  for (const nth of [30, 90, 150]) await server.control('drop', { t: 'blob_get', nth, user: b.name });
  const imgs = sent.map((s) => add(win, 'img', { src: kf.file(chatAtB, s.id) }));
  await waitFor(() => imgs.every((img) => img.getAttribute('src').startsWith('blob:')), 'all 200 resolved', 120_000);
  let wrong = 0;
  for (const [i, img] of imgs.entries()) if (!(await bytesAt(win, img.getAttribute('src'))).equals(sent[i].bytes)) wrong++;
  const resolved = imgs.filter((img) => win.blobAt(img.getAttribute('src'))).length;
  assert.equal(`${resolved} resolved, ${wrong} wrong bytes`, '200 resolved, 0 wrong bytes');
  assert.ok(b.logs.some((l) => l.includes('связь оборвалась')), 'the downloads were really cut');

  // Five large files, the sender's connection dropped in their uploads and at a send.
  await server.control('drop', { t: 'blob_chunk', nth: 20, user: a.name });
  await server.control('drop', { t: 'blob_chunk', nth: 150, user: a.name });
  await server.control('drop', { t: 'send', nth: 4, user: a.name });
  const files = [];
  for (let i = 0; i < 5; i++) {
    const bytes = crypto.randomBytes(2 * MiB + i * 1000);
    const { msg } = await pageA.api.sendBig(chatAtA, fileObject(bytes, `big${i}.bin`, '').file, { text: `big${i}` });
    files.push({ id: msg.id, bytes });
  }
  await waitFor(() => files.every((f) => b.find(chatAtB, f.id)), 'the five files at the receiver', 60_000);
  const texts = b.chat(chatAtB).map((m) => m.text).filter((x) => x.startsWith('big'));
  const { line } = tally(texts, 'big', 5);
  assert.equal(line.replace(/^\d+/, 'N'), 'N sent, 0 lost, 0 duplicated');
  for (const f of files) assert.ok(Buffer.from(await b.engine.download(b.find(chatAtB, f.id).f)).equals(f.bytes));
  assert.ok(a.logs.some((l) => l.includes('связь оборвалась')), 'the uploads were really cut');
});
