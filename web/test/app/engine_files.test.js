import '../support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AccountEngine } from '../../src/app/account_engine.js';
import { CACHE_BACKLOG, CACHE_SLICE } from '../../src/app/engine_files.js';
import { CHUNK, PIECE, blobLength, pieceCount } from '../../src/core/blob_format.js';
import { b64decode, b64encode, concatBytes } from '../../src/core/bytes.js';
import { ServerError } from '../../src/core/errors.js';
import { memoryPlatform } from '../support/memory_platform.js';
import { nodeOpenChunked, nodeOpenWhole, nodeSealChunked, nodeSealWhole } from '../support/node_blobs.js';

const ME = 'alice';
const ID = 'Blob_01-abcdefghijklmn';
const serverError = (code) => (e) => e instanceof ServerError && e.code === code;
const plainOf = (n, seed = 7) => new Uint8Array(n).map((_, i) => (i * 31 + seed) & 0xff);

// The blob side of the server: whole blobs by id, the requests seen, and `fault` (message,
// attempt) that may answer or throw in place of the server.
class BlobServer {
  constructor() {
    this.blobs = new Map();
    this.requests = [];
    this.batches = [];
    this.next = 0;
    this.fault = null;
  }

  put(id, blob) {
    this.blobs.set(id, { pieces: Array.from({ length: pieceCount(blob.length) }, (_, i) => blob.subarray(i * PIECE, (i + 1) * PIECE)), ended: true });
  }

  blob(id) {
    return concatBytes(...this.blobs.get(id).pieces);
  }

  handle(msg) {
    this.requests.push(msg);
    const faulty = this.fault?.(msg);
    if (faulty instanceof Error) throw faulty;
    if (faulty) return faulty;
    const blob = this.blobs.get(msg.id);
    switch (msg.t) {
      case 'blob_begin': {
        const id = `${ID}${this.next++}`;
        this.blobs.set(id, { pieces: [], ended: false });
        return { id };
      }
      case 'blob_chunk':
        blob.pieces[msg.idx] = b64decode(msg.d);
        return { t: 'ok' };
      case 'blob_end':
        assert.equal(msg.n, blob.pieces.length);
        blob.ended = true;
        return { t: 'ok' };
      case 'blob_get':
        if (!blob?.ended) throw new ServerError('no_file');
        return { t: 'blob_chunk', idx: msg.idx, n: blob.pieces.length, d: b64encode(blob.pieces[msg.idx]) };
      default:
        throw new Error(`unexpected ${msg.t}`);
    }
  }

  many(msgs) {
    this.batches.push(msgs.map((m) => `${m.t}:${m.idx}`));
    let failure = null;
    const replies = [];
    for (const m of msgs) {
      try {
        replies.push(this.handle(m));
      } catch (e) {
        failure ??= e;
      }
    }
    if (failure) throw failure;
    return replies;
  }

  kinds() {
    return this.requests.map((m) => m.t);
  }
}

async function setup() {
  const platform = memoryPlatform();
  const logs = [];
  const engine = await AccountEngine.open(platform, ME, ME, undefined, { log: (line) => logs.push(line) });
  const server = new BlobServer();
  const pauses = [];
  engine.conn = { closed: false, close() { this.closed = true; } };
  engine.request = async (msg) => server.handle(msg);
  engine.requestMany = async (msgs) => server.many(msgs);
  // Waiting takes no time; the connection comes back during the wait, as the supervision loop does.
  engine.pause = async (ms) => {
    pauses.push(ms);
    engine.conn.closed = false;
  };
  const ranges = [];
  const readRange = platform.blobs.readRange;
  platform.blobs.readRange = (rel, offset, len) => {
    ranges.push([rel, offset, len]);
    return readRange(rel, offset, len);
  };
  const cached = (id) => platform.files.get(`${ME}/files/${id}`);
  const partFiles = () => [...platform.files.keys()].filter((k) => k.endsWith('.part'));
  return { platform, engine, server, logs, pauses, ranges, cached, partFiles };
}

const keyOf = (f) => Buffer.from(f.k, 'base64');

// A descriptor for a blob built with node's crypto and stored on the server.
function nodeFile(server, plain, { chunked, v = chunked, id = ID, s = plain.length } = {}) {
  const key = Buffer.alloc(32, 9);
  const nonce = Buffer.alloc(12, 3);
  const blob = chunked ? nodeSealChunked(key, nonce, plain) : nodeSealWhole(key, nonce, plain);
  server.put(id, blob);
  const f = { b: id, k: key.toString('base64'), n: 'x', s, m: '' };
  if (v) f.v = 2;
  return { f, blob };
}

test('a whole-file upload goes in batches of 8 pieces, opens with node crypto and is cached', async () => {
  const { engine, server, cached, partFiles } = await setup();
  const plain = plainOf(9 * PIECE + 10);
  const f = await engine.upload(plain, 'н'.repeat(130), 'm'.repeat(90), { w: 10, b: 'other' });
  assert.deepEqual(Object.keys(f), ['b', 'k', 'n', 's', 'm', 'w']);
  assert.equal(f.b, `${ID}0`);
  assert.equal(f.n.length, 120);
  assert.equal(f.m.length, 80);
  assert.equal(f.s, plain.length);
  assert.equal(keyOf(f).length, 32);
  assert.deepEqual(server.requests[0], { t: 'blob_begin', size: plain.length + 28 });
  assert.deepEqual(server.batches.map((b) => b.length), [8, 2]);
  assert.deepEqual(server.requests.at(-1), { t: 'blob_end', id: f.b, n: 10 });
  assert.deepEqual(nodeOpenWhole(keyOf(f), server.blob(f.b)), plain);
  assert.deepEqual(cached(f.b), server.blob(f.b));
  assert.deepEqual(partFiles(), []);
  assert.equal((await engine.upload(new Uint8Array(0), 'e')).m, 'application/octet-stream');
});

test('a streamed upload sends each chunk\'s whole pieces as a batch and the rest last, opens with node crypto and is cached', async () => {
  const { engine, server, cached } = await setup();
  const plain = plainOf(3 * CHUNK + 5);
  const reads = [];
  const progress = [];
  const f = await engine.uploadStream(plain.length, async (at, len) => {
    reads.push([at, len]);
    return plain.subarray(at, at + len);
  }, 'big.bin', undefined, { d: 3 }, (p) => progress.push(p));
  assert.equal(f.v, 2);
  assert.deepEqual(Object.keys(f), ['b', 'k', 'n', 's', 'm', 'v', 'd']);
  assert.deepEqual(reads, [[0, CHUNK], [CHUNK, CHUNK], [2 * CHUNK, CHUNK], [3 * CHUNK, 5]]);
  assert.deepEqual(progress, [0.25, 0.5, 0.75, 1]);
  // 16 + 1,048,592 bytes make 16 whole pieces with 32 left over, carried into the next chunk's.
  assert.deepEqual(server.batches.map((b) => b.length), [16, 16, 16, 1]);
  const length = blobLength(plain.length, true);
  assert.deepEqual(server.requests[0], { t: 'blob_begin', size: length });
  assert.deepEqual(server.requests.at(-1), { t: 'blob_end', id: f.b, n: pieceCount(length) });
  assert.deepEqual(nodeOpenChunked(keyOf(f), server.blob(f.b)), plain);
  assert.deepEqual(cached(f.b), server.blob(f.b));
});

test('an empty streamed file is a 32-byte blob that downloads as one empty part', async () => {
  const { engine, server, platform } = await setup();
  const f = await engine.uploadStream(0, async () => new Uint8Array(0), 'empty');
  assert.equal(server.blob(f.b).length, 32);
  platform.files.clear();
  assert.deepEqual(await engine.downloadParts(f), [new Uint8Array(0)]);
});

test('blobs built with node crypto download with the code, a chunked one also without v', async () => {
  for (const [chunked, v, size] of [[false, false, 200_000], [true, true, CHUNK + 1], [true, false, 2 * CHUNK]]) {
    const { engine, server, cached } = await setup();
    const plain = plainOf(size);
    const { f, blob } = nodeFile(server, plain, { chunked, v });
    const progress = [];
    assert.deepEqual(await engine.download(f, (p) => progress.push(p)), plain, `${chunked} ${v}`);
    assert.equal(progress.at(-1), 1);
    assert.deepEqual(cached(ID), blob);
    const parts = await engine.downloadParts(f);
    assert.deepEqual(parts.map((p) => p.length), chunked ? [CHUNK, size - CHUNK] : [size]);
  }
});

test('the piece fetch asks piece 0 alone, then batches of 32', async () => {
  const { engine, server } = await setup();
  const plain = plainOf(70 * PIECE);
  const { f } = nodeFile(server, plain, { chunked: true });
  await engine.download(f);
  assert.deepEqual(server.batches.map((b) => [b[0], b.length]), [['blob_get:1', 32], ['blob_get:33', 32], ['blob_get:65', 6]]);
});

test('a cached blob is read in 4 MiB ranges and asks nothing of the server', async () => {
  const { engine, server, ranges } = await setup();
  const plain = plainOf(5 * CHUNK);
  const { f } = nodeFile(server, plain, { chunked: true });
  await engine.download(f);
  server.requests.length = 0;
  ranges.length = 0;
  const progress = [];
  assert.deepEqual(await engine.download(f, (p) => progress.push(p)), plain);
  assert.deepEqual(server.requests, []);
  assert.deepEqual(progress, [1]);
  const rel = `${ME}/files/${ID}`;
  assert.deepEqual(ranges, [[rel, 0, CACHE_SLICE], [rel, CACHE_SLICE, CACHE_SLICE]]);
});

test('downloads hand each part on in order as pieces arrive and keep only the cache file', async () => {
  for (const v of [true, false]) {
    const { engine, server, platform } = await setup();
    const plain = plainOf(5 * CHUNK + 9);
    nodeFile(server, plain, { chunked: true, v });
    const f = { b: ID, k: Buffer.alloc(32, 9).toString('base64'), s: plain.length, ...(v ? { v: 2 } : {}) };
    const seen = [];
    const result = await engine.downloadParts(f, undefined, async (part) => {
      seen.push({ part, asked: server.requests.length, onDisk: platform.files.get(`${ME}/files/${ID}.part`)?.length });
    });
    assert.equal(result, undefined, 'nothing is collected when a part callback is given');
    assert.deepEqual(concatBytes(...seen.map((s) => s.part)), plain);
    assert.ok(seen[0].asked < server.requests.length, 'the first part comes before the last piece is asked for');
    assert.ok(seen[0].asked <= 1 + 2 * 32, 'at most one batch is asked for ahead of the pieces being decrypted');
    assert.ok(seen[0].onDisk >= 16 + CHUNK + 16, 'the pieces before it are in the cache file');
  }
});

test('a cached whole-file blob that fails is fetched again and overwritten', async () => {
  const { engine, server, platform, logs, cached } = await setup();
  const plain = plainOf(1000);
  const { f, blob } = nodeFile(server, plain, { chunked: false });
  platform.files.set(`${ME}/files/${ID}`, new Uint8Array(blob.length));
  assert.deepEqual(await engine.download(f), plain);
  assert.ok(logs.includes(`файл ${ID}: кэш повреждён, качаем заново`));
  assert.deepEqual(cached(ID), blob);
});

test('a bad cache stays as it was until a new copy has fully decrypted', async () => {
  const cases = [
    ['no_file', (server) => { server.blobs.delete(ID); }, 'no_file'],
    ['wrong key', (server) => { server.put(ID, nodeSealChunked(Buffer.alloc(32, 1), Buffer.alloc(12), plainOf(CHUNK + 5))); }, 'file_corrupt'],
    ['a failure midway', (server) => { server.fault = (m) => (m.t === 'blob_get' && m.idx === 10 ? new ServerError('queue_full') : undefined); }, 'queue_full'],
  ];
  for (const [name, spoil, code] of cases) {
    const { engine, server, platform, partFiles } = await setup();
    const plain = plainOf(CHUNK + 5);
    const { f, blob } = nodeFile(server, plain, { chunked: true });
    const bad = Uint8Array.from(blob);
    bad[blob.length - 3] ^= 1;
    platform.files.set(`${ME}/files/${ID}`, bad);
    spoil(server);
    await assert.rejects(engine.download(f), serverError(code), name);
    assert.deepEqual(platform.files.get(`${ME}/files/${ID}`), bad, name);
    assert.deepEqual(partFiles(), [], name);
  }
});

test('parts handed on from a cache that then fails are not handed again from the server', async () => {
  const { engine, server, platform } = await setup();
  const plain = plainOf(2 * CHUNK + 5);
  const { f, blob } = nodeFile(server, plain, { chunked: true });
  const bad = Uint8Array.from(blob);
  bad[blob.length - 3] ^= 1;
  platform.files.set(`${ME}/files/${ID}`, bad);
  const parts = [];
  await engine.downloadParts(f, undefined, (p) => parts.push(p));
  assert.deepEqual(concatBytes(...parts), plain);
  assert.deepEqual(platform.files.get(`${ME}/files/${ID}`), blob);
});

test('a failed cache write does not fail an upload the server already holds', async () => {
  for (const op of ['append', 'rename']) {
    const { engine, server, platform, logs, partFiles } = await setup();
    platform.blobFaults[op] = () => true;
    const f = await engine.upload(plainOf(100), 'a.txt');
    assert.equal(server.requests.at(-1).t, 'blob_end', op);
    assert.equal(platform.files.has(`${ME}/files/${f.b}`), false, op);
    assert.deepEqual(partFiles(), [], op);
    assert.deepEqual(logs, [`файл ${f.b}: кэш не записан (No space left on device (os error 28))`], op);
  }
});

test('sendFile uploads, then sends the descriptor with the text and reply', async () => {
  const { engine, server } = await setup();
  const sent = [];
  engine.sendMessage = async (...args) => {
    sent.push(args);
    return ['rec', {}];
  };
  const re = { id: 'r1' };
  assert.deepEqual(await engine.sendFile('@bob', plainOf(5), 'a.txt', undefined, { re }), ['rec', {}]);
  assert.equal(sent[0][0], '@bob');
  assert.equal(sent[0][1], '');
  assert.equal(sent[0][2].re, re);
  assert.equal(sent[0][2].file.b, `${ID}0`);
  assert.deepEqual(server.kinds(), ['blob_begin', 'blob_chunk', 'blob_end']);
});

test('a blob id that is not a plain name is refused before any request or file access', async () => {
  const bad = ['', 'a/b', '../x', 'a.b', 'x'.repeat(41), 'a b', 'é', 'a\nb', 42, null];
  for (const id of bad) {
    const { engine, server, platform } = await setup();
    const touched = [];
    for (const op of ['readRange', 'append', 'rename', 'remove']) platform.blobFaults[op] = (rel) => touched.push(rel) && false;
    await assert.rejects(engine.download({ b: id, k: b64encode(new Uint8Array(32)), s: 1 }), serverError('file_corrupt'), String(id));
    await assert.rejects(engine.fetchBlob(id, undefined, () => {}), serverError('file_corrupt'), String(id));
    assert.throws(() => engine.cachePath(id), serverError('file_corrupt'));
    assert.deepEqual(server.requests, [], String(id));
    assert.deepEqual(touched, [], String(id));
    server.fault = (m) => (m.t === 'blob_begin' ? { id } : undefined);
    await assert.rejects(engine.upload(plainOf(3), 'a'), serverError('file_corrupt'));
    await assert.rejects(engine.uploadStream(3, async () => plainOf(3), 'a'), serverError('file_corrupt'));
    assert.deepEqual(server.kinds(), ['blob_begin', 'blob_begin']);
    assert.deepEqual(touched, []);
  }
  const { engine } = await setup();
  assert.equal(engine.cachePath('x'.repeat(40)), `${ME}/files/${'x'.repeat(40)}`);
});

test('a piece count or plaintext length that does not fit the size is refused', async () => {
  const size = 3 * PIECE;
  const cases = [
    ['whole file, one piece too many', false, size, (n) => n + 1],
    ['whole file, one piece too few', false, size, (n) => n - 1],
    ['chunked, one piece too many', true, size, (n) => n + 1],
    ['no size, above the largest file', false, 0, () => pieceCount(blobLength(2 ** 32, false)) + 1],
    ['a count that is not a number', true, size, () => '4'],
    ['a negative count', true, size, () => -2],
  ];
  for (const [name, chunked, s, count] of cases) {
    const { engine, server } = await setup();
    const { f } = nodeFile(server, plainOf(size), { chunked, s });
    const handle = server.handle.bind(server);
    server.handle = (m) => {
      const r = handle(m);
      return m.t === 'blob_get' && m.idx === 0 ? { ...r, n: count(r.n) } : r;
    };
    await assert.rejects(engine.download(f), serverError('file_corrupt'), name);
    assert.equal(server.requests.length, 1, name);
  }
  const { engine, server } = await setup();
  const { f } = nodeFile(server, plainOf(size), { chunked: false, s: size - 1 });
  await assert.rejects(engine.download(f), serverError('file_corrupt'), 'a plaintext length other than s');
  assert.equal(server.blobs.size, 1);
});

test('mixed-up batch replies re-ask the batch five times, the sixth failure disconnects', async () => {
  for (const [wrong, outcome] of [[5, 'ok'], [6, 'disconnected']]) {
    const { engine, server, logs } = await setup();
    const plain = plainOf(3 * PIECE);
    const { f } = nodeFile(server, plain, { chunked: false });
    let left = wrong;
    server.fault = (m) => (m.t === 'blob_get' && m.idx === 1 && left-- > 0 ? { t: 'blob_chunk\nпоездка', idx: 2, d: '' } : undefined);
    if (outcome === 'ok') assert.deepEqual(await engine.download(f), plain);
    else await assert.rejects(engine.download(f), serverError('disconnected'));
    const mixed = logs.filter((l) => l.includes('перепутались'));
    assert.equal(mixed.length, wrong);
    assert.equal(mixed[0], `файл ${ID}: ответы сервера перепутались (blob_chunk поездка:2,blob_chunk:2,blob_chunk:3), повторяем пачку 1`);
    assert.ok(logs.every((l) => !/[\r\n]/.test(l)), 'server text stays on one line');
  }
});

test('a wrong first reply closes the connection and fails with disconnected', async () => {
  const { engine, server } = await setup();
  const { f } = nodeFile(server, plainOf(10), { chunked: false });
  server.fault = (m) => (m.t === 'blob_get' ? { t: 'blob_chunk', idx: 3, d: '' } : undefined);
  await assert.rejects(engine.download(f), serverError('disconnected'));
  assert.equal(engine.conn.closed, true);
});

test('five rate-limited answers to a batch are retried after 3 s each, the sixth succeeds', async () => {
  const { engine, server, pauses } = await setup();
  let left = 5;
  server.fault = (m) => (m.t === 'blob_chunk' && m.idx === 0 && left-- > 0 ? new ServerError('rate_limited') : undefined);
  const f = await engine.upload(plainOf(10), 'a');
  assert.deepEqual(pauses, [3000, 3000, 3000, 3000, 3000]);
  assert.equal(server.batches.length, 6);
  assert.deepEqual(nodeOpenWhole(keyOf(f), server.blob(f.b)), plainOf(10));
});

test('network failures wait for the connection and retry up to 8 times with their log lines', async () => {
  const { engine, server, logs, pauses } = await setup();
  const left = new Set(['blob_begin', 'blob_chunk']);
  server.fault = (m) => {
    if (!left.delete(m.t)) return undefined;
    engine.conn.closed = true;
    return new ServerError(m.t === 'blob_begin' ? 'timeout' : 'disconnected');
  };
  await engine.upload(plainOf(10), 'a');
  assert.deepEqual(logs, [
    'передача файла: связь оборвалась (timeout), ждём переподключения, попытка 1',
    'передача файла пачкой: связь оборвалась (disconnected), ждём переподключения, попытка 1',
  ]);
  assert.deepEqual(pauses, [500, 300, 500, 300]);

  const down = await setup();
  down.server.fault = () => new ServerError('disconnected');
  await assert.rejects(down.engine.upload(plainOf(10), 'a'), serverError('disconnected'));
  assert.equal(down.server.requests.length, 9, 'the first try and 8 retries');

  const gone = await setup();
  gone.server.fault = () => new ServerError('timeout');
  gone.engine.pause = async (ms) => gone.pauses.push(ms);
  gone.engine.conn.closed = true;
  await assert.rejects(gone.engine.upload(plainOf(10), 'a'), serverError('timeout'));
  assert.equal(gone.pauses.length, 120, 'a minute of checks every 500 ms, then it gives up');
});

test('a failed upload sends no blob_end and leaves nothing on disk', async () => {
  const { engine, server, platform } = await setup();
  server.fault = (m) => (m.t === 'blob_chunk' && m.idx === 9 ? new ServerError('quota') : undefined);
  await assert.rejects(engine.upload(plainOf(12 * PIECE), 'a'), serverError('quota'));
  assert.equal(server.kinds().includes('blob_end'), false);
  assert.deepEqual([...platform.files.keys()].filter((k) => k.includes('/files/')), []);
});

test('a file above 4 GiB fails with file_too_big and sends nothing', async () => {
  const { engine, server } = await setup();
  await assert.rejects(engine.uploadStream(2 ** 32 + 1, async () => new Uint8Array(0), 'huge'), serverError('file_too_big'));
  await assert.rejects(engine.upload({ length: 2 ** 32 + 1 }, 'huge'), serverError('file_too_big'));
  assert.deepEqual(server.requests, []);
});

test('cache writes gather pieces into few appends and hold back the transfer when the disk lags', async () => {
  const { engine, server, platform } = await setup();
  const plain = plainOf(12 * CHUNK);
  const { f, blob } = nodeFile(server, plain, { chunked: true });
  // A disk that answers only when the test lets it: what the cache has not written is what it holds.
  const appends = [];
  const release = [];
  const append = platform.blobs.append;
  platform.blobs.append = (rel, bytes) => {
    appends.push(bytes.length);
    return new Promise((resolve) => release.push(() => resolve(append(rel, bytes))));
  };
  let fetched = 0;
  let mostBehind = 0;
  const handle = server.handle.bind(server);
  server.handle = (msg) => {
    const reply = handle(msg);
    if (msg.t === 'blob_get') fetched += PIECE;
    const written = appends.length > 0 ? (platform.files.get(`${ME}/files/${ID}.part`)?.length ?? 0) : 0;
    mostBehind = Math.max(mostBehind, fetched - written);
    return reply;
  };
  let parts = 0;
  let settled = false;
  const done = engine.downloadParts(f, undefined, () => {
    parts++;
  }).finally(() => {
    settled = true;
  });
  for (let turns = 0; turns < 10_000 && !settled; turns++) {
    await new Promise((resolve) => setImmediate(resolve));
    release.shift()?.();
  }
  await done;
  assert.equal(parts, 12);
  assert.deepEqual(platform.files.get(`${ME}/files/${ID}`), blob);
  assert.ok(appends.length < pieceCount(blob.length) / 4, `${appends.length} appends for ${pieceCount(blob.length)} pieces`);
  assert.ok(mostBehind <= CACHE_BACKLOG + 2 * 32 * PIECE, `at most the backlog, one batch and the one asked ahead unwritten, not ${mostBehind}`);
});

// Batches answered only after a few turns of the event loop, with how many were out at once.
function slowBatches(engine, server) {
  const seen = { most: 0, out: 0 };
  engine.requestMany = async (msgs) => {
    seen.out++;
    seen.most = Math.max(seen.most, seen.out);
    try {
      for (let i = 0; i < 3; i++) await new Promise((resolve) => setImmediate(resolve));
      return server.many(msgs);
    } finally {
      seen.out--;
    }
  };
  return seen;
}

test('work done ahead of the network still sends one batch at a time, and a failed one stops the transfer', async () => {
  const { engine, server, partFiles } = await setup();
  const seen = slowBatches(engine, server);
  const plain = plainOf(5 * CHUNK + 3);
  const reads = [];
  const f = await engine.uploadStream(plain.length, async (at, len) => {
    reads.push(at / CHUNK);
    return plain.subarray(at, at + len);
  }, 'big.bin');
  assert.equal(seen.most, 1, 'batches never overlap');
  assert.deepEqual(reads, [0, 1, 2, 3, 4, 5]);
  const parts = [];
  await engine.downloadParts(f, undefined, (part) => parts.push(part), undefined);
  assert.equal(seen.most, 1);
  assert.deepEqual(concatBytes(...parts), plain);

  // Upload: the batch of chunk 1 fails; no later batch, no blob_end, no cache file.
  server.requests.length = 0;
  server.fault = (m) => (m.t === 'blob_chunk' && m.idx === 20 ? new ServerError('quota') : undefined);
  const read = [];
  await assert.rejects(engine.uploadStream(plain.length, async (at, len) => {
    read.push(at / CHUNK);
    return plain.subarray(at, at + len);
  }, 'big.bin'), serverError('quota'));
  assert.ok(read.length <= 3, `read at most one chunk ahead of the failed batch, read ${read}`);
  assert.equal(Math.max(...server.requests.filter((m) => m.t === 'blob_chunk').map((m) => m.idx)) < 48, true);
  assert.equal(server.kinds().includes('blob_end'), false);

  // Download: a piece that does not decrypt fails it while the next batch is out; that batch's
  // mixed-up answer is then neither logged nor asked for again.
  server.fault = null;
  const bad = server.blobs.get(f.b).pieces;
  bad[3] = bad[3].map((b) => b ^ 1);
  let asked = 0;
  server.fault = (m) => {
    if (m.t !== 'blob_get' || m.idx < 33) return undefined;
    asked++;
    return { t: 'blob_chunk', idx: m.idx + 1, d: '' };
  };
  const logs = [];
  engine.log = (line) => logs.push(line);
  await engine.platform.blobs.remove(engine.cachePath(f.b));
  await assert.rejects(engine.downloadParts(f, undefined, () => {}), serverError('file_corrupt'));
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setImmediate(resolve));
  assert.equal(asked, 32, 'the batch asked ahead went once');
  assert.deepEqual(logs.filter((l) => l.includes('перепутались')), []);
  assert.deepEqual(partFiles(), []);
});
