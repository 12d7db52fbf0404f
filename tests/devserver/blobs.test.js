// File blobs: upload in batches, download in batches, limits, expiry and the blob knobs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { account, control, encodeFrame } from './support.js';

const PIECE = 65536;
const pieces = (bytes) => Array.from({ length: Math.ceil(bytes.length / PIECE) }, (_, i) => bytes.subarray(i * PIECE, (i + 1) * PIECE));
const chunkMsgs = (id, parts, from = 0) => parts.map((p, i) => ({ t: 'blob_chunk', id, idx: from + i, d: p.toString('base64') }));

async function upload(conn, bytes, batch = 8) {
  const begin = await conn.request({ t: 'blob_begin', size: bytes.length });
  assert.equal(begin.t, 'ok', JSON.stringify(begin));
  const parts = pieces(bytes);
  for (let i = 0; i < parts.length; i += batch) {
    const replies = await conn.batch(chunkMsgs(begin.id, parts.slice(i, i + batch), i));
    for (const r of replies) assert.deepEqual(r, { t: 'ok' });
  }
  assert.deepEqual(await conn.request({ t: 'blob_end', id: begin.id, n: parts.length }), { t: 'ok' });
  return begin.id;
}

async function download(conn, id) {
  const first = await conn.request({ t: 'blob_get', id, idx: 0 });
  assert.equal(first.t, 'blob_chunk', JSON.stringify(first));
  const out = [Buffer.from(first.d, 'base64')];
  for (let i = 1; i < first.n; i += 32) {
    const idxs = Array.from({ length: Math.min(32, first.n - i) }, (_, k) => i + k);
    const replies = await conn.batch(idxs.map((idx) => ({ t: 'blob_get', id, idx })), 20000);
    replies.forEach((r, k) => assert.equal(r.idx, idxs[k]));
    out.push(...replies.map((r) => Buffer.from(r.d, 'base64')));
  }
  return Buffer.concat(out);
}

test('a blob uploaded in batches downloads whole, also by another account', async () => {
  const a = await account('bl');
  const b = await account('bl');
  const bytes = crypto.randomBytes(40 * PIECE + 1234);  // 41 pieces: batches of 8, downloads of 32 + 8
  const id = await upload(a.conn, bytes);
  assert.match(id, /^[A-Za-z0-9_-]{16,32}$/);
  assert.ok((await download(b.conn, id)).equals(bytes));
  const small = crypto.randomBytes(28);
  const sid = await upload(a.conn, small);
  const only = await b.conn.request({ t: 'blob_get', id: sid, idx: 0 });
  assert.equal(only.n, 1);
  assert.ok(Buffer.from(only.d, 'base64').equals(small));
  a.conn.destroy();
  b.conn.destroy();
});

test('a re-sent batch overwrites its pieces; a wrong count or size is refused', async () => {
  const a = await account('bl');
  const bytes = crypto.randomBytes(3 * PIECE);
  const { id } = await a.conn.request({ t: 'blob_begin', size: bytes.length });
  const msgs = chunkMsgs(id, pieces(bytes));
  await a.conn.batch(msgs);
  assert.deepEqual(await a.conn.batch(msgs), [{ t: 'ok' }, { t: 'ok' }, { t: 'ok' }]);
  assert.equal((await a.conn.request({ t: 'blob_end', id, n: 4 })).code, 'file_corrupt');
  assert.equal((await a.conn.request({ t: 'blob_chunk', id, idx: 0, d: 'AAAA' })).code, 'file_corrupt');
  assert.deepEqual(await a.conn.request({ t: 'blob_end', id, n: 3 }), { t: 'ok' });
  assert.ok((await download(a.conn, id)).equals(bytes));

  const { id: gap } = await a.conn.request({ t: 'blob_begin', size: 2 * PIECE });
  await a.conn.request(chunkMsgs(gap, [bytes.subarray(0, PIECE)])[0]);
  assert.equal((await a.conn.request({ t: 'blob_end', id: gap, n: 2 })).code, 'file_corrupt');
  assert.equal((await a.conn.request({ t: 'blob_get', id: gap, idx: 0 })).code, 'not_found', 'unfinished');
  assert.equal((await a.conn.request({ t: 'blob_get', id: 'A'.repeat(22), idx: 0 })).code, 'not_found');
  a.conn.destroy();
});

test('limits: file_too_big, quota, server_full and no_files', async () => {
  const a = await account('lim');
  const b = await account('lim');
  await control('limits', { max_blob: 1000, quota: 3000, capacity: 2 ** 40 });
  try {
    assert.equal((await a.conn.request({ t: 'blob_begin', size: 1001 })).code, 'file_too_big');
    assert.equal((await a.conn.request({ t: 'blob_begin', size: 1000 })).t, 'ok');
    assert.equal((await a.conn.request({ t: 'blob_begin', size: 1000 })).t, 'ok');
    assert.equal((await a.conn.request({ t: 'blob_begin', size: 1000 })).t, 'ok');
    assert.equal((await a.conn.request({ t: 'blob_begin', size: 1 })).code, 'quota', 'unfinished uploads count');
    assert.equal((await b.conn.request({ t: 'blob_begin', size: 1 })).t, 'ok', 'the quota is per account');
    await control('limits', { capacity: 0 });
    assert.equal((await b.conn.request({ t: 'blob_begin', size: 1 })).code, 'server_full');
  } finally {
    await control('limits', { max_blob: 4294967296 + 16 + 65536 * 17, quota: 8 * 2 ** 30, capacity: 64 * 2 ** 30 });
  }
  await control('flags', { user: b.name, no_files: true });
  assert.equal((await b.conn.request({ t: 'blob_begin', size: 100 })).code, 'no_files');
  assert.equal((await b.conn.request({ t: 'blob_begin', size: 'x' })).code, 'bad_request');
  a.conn.destroy();
  b.conn.destroy();
});

test('expired blobs answer no_file; kept ones stay', async () => {
  const a = await account('exp');
  const gone = await upload(a.conn, crypto.randomBytes(100));
  await control('expire_blob', { id: gone });
  assert.equal((await a.conn.request({ t: 'blob_get', id: gone, idx: 0 })).code, 'no_file');

  const kept = await upload(a.conn, crypto.randomBytes(100));
  const plain = await upload(a.conn, crypto.randomBytes(100));
  assert.deepEqual(await a.conn.request({ t: 'blob_keep', id: kept }), { t: 'ok' });
  assert.equal((await a.conn.request({ t: 'blob_keep', id: 'B'.repeat(20) })).code, 'not_found');
  const { blob_ttl: ttl } = await control('limits', {});
  await control('advance_time', { seconds: ttl });
  assert.equal((await a.conn.request({ t: 'blob_get', id: plain, idx: 0 })).code, 'no_file');
  assert.equal((await a.conn.request({ t: 'blob_get', id: kept, idx: 0 })).t, 'blob_chunk');

  // An upload that never ends is collected.
  const { id: open } = await a.conn.request({ t: 'blob_begin', size: 10 });
  await control('advance_time', { seconds: 3600 });
  await control('sweep');
  assert.equal((await control('blob', { id: open })).state, 'gone');
  a.conn.destroy();
});

test('knobs: rate_limited batches, a wrong idx and a drop in the middle of a batch', async () => {
  const a = await account('knob');
  const bytes = crypto.randomBytes(4 * PIECE);
  const { id } = await a.conn.request({ t: 'blob_begin', size: bytes.length });
  await control('inject', { t: 'blob_chunk', code: 'rate_limited', count: 2, user: a.name });
  const msgs = chunkMsgs(id, pieces(bytes));
  const first = await a.conn.batch(msgs);
  assert.deepEqual(first.map((r) => r.code ?? r.t), ['rate_limited', 'rate_limited', 'ok', 'ok']);
  assert.deepEqual((await a.conn.batch(msgs)).map((r) => r.t), ['ok', 'ok', 'ok', 'ok']);
  await a.conn.request({ t: 'blob_end', id, n: 4 });

  await control('wrong_idx', { user: a.name });
  const replies = await a.conn.batch([1, 2].map((idx) => ({ t: 'blob_get', id, idx })));
  assert.deepEqual(replies.map((r) => r.idx), [2, 2]);

  await control('drop', { t: 'blob_get', nth: 2, user: a.name });
  a.conn.sock.write(Buffer.concat([0, 1, 2, 3].map((idx) => encodeFrame({ t: 'blob_get', id, idx }))));
  assert.equal((await a.conn.next()).idx, 0);
  await a.conn.closed;
  assert.equal(await a.conn.next(), null, 'nothing after the drop');
});
