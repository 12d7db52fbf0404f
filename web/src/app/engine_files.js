// Files as encrypted blobs on the server: upload in pieces, download with decryption as the
// pieces arrive, the retries of both, and the local cache of blobs still encrypted. A cache file
// is written under "<id>.part" and takes its name only once it is known good, so a cut transfer
// never leaves a file that looks complete and a good copy is never given up for a bad one.
import { b64decode, b64encode, concatBytes, randomBytes } from '../core/bytes.js';
import {
  BlobDecoder, CHUNK, FILE_LIMIT, KEY_BYTES, NONCE_BYTES, PIECE, blobLength, chunkCount, chunkedHeader,
  corrupt, isChunked, pieceCount, sealChunk, sealWhole,
} from '../core/blob_format.js';
import { ServerError } from '../core/errors.js';
import { Timeout } from '../core/limits.js';
import { oneLine } from '../core/log_text.js';
import * as protocol from '../core/protocol.js';

export const UPLOAD_BATCH = 8;
export const FETCH_BATCH = 32;
export const CACHE_SLICE = 4_194_304;
export const CACHE_BACKLOG = 4_194_304;
// Cache limits in pieces: 300 MiB after a streamed upload, 700 MiB after a chunked download.
export const UPLOAD_CACHE_PIECES = 314_572_800 / PIECE;
export const DOWNLOAD_CACHE_PIECES = 734_003_200 / PIECE;
const DEFAULT_MIME = 'application/octet-stream';
const NAME_MAX = 120;
const MIME_MAX = 80;
const BLOB_ID = /^[A-Za-z0-9_-]{1,40}$/;

const Retry = Object.freeze({ network: 8, rateLimited: 20, mixedUp: 6, rateWait: 3000, settle: 300 });
const Reconnect = Object.freeze({ check: 500, most: 60_000 });

const isNetwork = (e) => e instanceof ServerError && (e.code === 'disconnected' || e.code === 'timeout');

// A blob id names a cache file: anything but a plain name is refused before it reaches a path.
export function checkBlobId(id) {
  if (typeof id !== 'string' || !BLOB_ID.test(id)) throw corrupt();
  return id;
}

function fileKey(f) {
  let key;
  try {
    key = b64decode(f.k);
  } catch {
    throw corrupt();
  }
  if (key.length !== KEY_BYTES) throw corrupt();
  return key;
}

function descriptor(id, key, name, size, mime, chunked, extra) {
  const f = { b: id, k: b64encode(key), n: String(name ?? '').slice(0, NAME_MAX), s: size };
  f.m = String(mime).slice(0, MIME_MAX);
  if (chunked) f.v = 2;
  for (const [field, value] of Object.entries(extra ?? {})) if (!(field in f)) f[field] = value;
  return f;
}

// The number of pieces the server may announce for a blob: exactly what a known size gives in
// the blob's format, or at most what the largest file gives when the size is not known.
function checkPieceCount(n, size, chunked) {
  const want = pieceCount(blobLength(size || FILE_LIMIT, chunked));
  if (size > 0 ? n !== want : n > want) throw corrupt();
}

function pieceOf(reply) {
  try {
    return b64decode(reply.d);
  } catch {
    throw corrupt();
  }
}

const pieceAccepted = (reply, idx) => reply?.t === 'blob_chunk' && (reply.idx === undefined || reply.idx === idx)
  && typeof reply.d === 'string';

const describeReplies = (replies) => replies.slice(0, 4).map((r) => `${oneLine(r?.t)}:${oneLine(r?.idx)}`).join(',');

export const fileMethods = {
  pause(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  },

  cachePath(id) {
    return this.platform.join(this.dir, 'files', checkBlobId(id));
  },

  // True once the connection is alive again, false when it is not within a minute.
  async waitAlive() {
    for (let waited = 0; !this.alive(); waited += Reconnect.check) {
      if (waited >= Reconnect.most) return false;
      await this.pause(Reconnect.check);
    }
    return true;
  },

  async blobReq(message) {
    for (let retry = 0; ; retry++) {
      try {
        return await this.request(message, Timeout.blob);
      } catch (e) {
        if (!isNetwork(e) || retry >= Retry.network) throw e;
        this.log(`передача файла: связь оборвалась (${e.code}), ждём переподключения, попытка ${retry + 1}`);
        if (!(await this.waitAlive())) throw e;
        await this.pause(Retry.settle);
      }
    }
  },

  async blobMany(messages) {
    for (let attempt = 0; ; attempt++) {
      try {
        return await this.requestMany(messages, Timeout.batch);
      } catch (e) {
        if (e instanceof ServerError && e.code === 'rate_limited' && attempt < Retry.rateLimited) {
          await this.pause(Retry.rateWait);
          continue;
        }
        if (!isNetwork(e) || attempt >= Retry.network) throw e;
        this.log(`передача файла пачкой: связь оборвалась (${e.code}), ждём переподключения, попытка ${attempt + 1}`);
        if (!(await this.waitAlive())) throw e;
        await this.pause(Retry.settle);
      }
    }
  },

  // Hands the blob's raw pieces to `onPiece` in order and keeps none of them. `onFirst` (piece
  // 0, count) may refuse the count the server announces. Answers the number of pieces.
  async fetchBlob(id, progress, onPiece, onFirst = () => {}) {
    checkBlobId(id);
    const first = await this.blobReq(protocol.blobGet(id, 0));
    if (!pieceAccepted(first, 0)) {
      this.conn?.close();
      throw new ServerError('disconnected');
    }
    const n = first.n === undefined || first.n === null || first.n === 0 ? 1 : first.n;
    if (!Number.isSafeInteger(n) || n < 1) throw corrupt();
    const piece0 = pieceOf(first);
    await onFirst(piece0, n);
    await onPiece(piece0, 0);
    progress?.(1 / n);
    // The next batch is asked for before this one is decrypted and cached, so the server and
    // the native side work on it meanwhile; the batches themselves still go one at a time.
    let stopped = false;
    const batchFrom = (from) => {
      if (from >= n) return null;
      const indexes = [];
      for (let i = from; i < Math.min(n, from + FETCH_BATCH); i++) indexes.push(i);
      const replies = this.fetchBatch(id, indexes, () => stopped);
      replies.catch(() => {});
      return { indexes, replies };
    };
    let next = batchFrom(1);
    try {
      for (let from = 1; next; from += FETCH_BATCH) {
        const { indexes, replies: asked } = next;
        const replies = await asked;
        next = batchFrom(from + FETCH_BATCH);
        for (let j = 0; j < replies.length; j++) await onPiece(pieceOf(replies[j]), indexes[j]);
        progress?.(Math.min(1, (from + indexes.length) / n));
      }
    } finally {
      stopped = true;
    }
    return n;
  },

  // `stopped` tells that the fetch it was asked ahead for has ended: a mixed-up answer is then
  // not asked for again.
  async fetchBatch(id, indexes, stopped = () => false) {
    for (let failures = 1; ; failures++) {
      const replies = await this.blobMany(indexes.map((i) => protocol.blobGet(id, i)));
      if (replies.length === indexes.length && replies.every((r, j) => pieceAccepted(r, indexes[j]))) return replies;
      if (stopped()) throw new ServerError('disconnected');
      this.log(`файл ${id}: ответы сервера перепутались (${describeReplies(replies)}), повторяем пачку ${indexes[0]}`);
      this.conn?.close();
      if (failures >= Retry.mixedUp || !(await this.waitAlive())) throw new ServerError('disconnected');
    }
  },

  // A cache file is never left half-written under its name: pieces go to "<id>.part", which
  // replaces the old file only when `done` is called. A failed write stops caching and is logged;
  // it never fails the transfer. Pieces are appended in the background, those that gather while
  // a write runs in one call, so the transfer waits for the disk only when CACHE_BACKLOG bytes
  // are behind.
  cacheWriter(id) {
    const blobs = this.platform.blobs;
    const target = this.cachePath(id);
    const part = `${target}.part`;
    const fail = (e) => {
      if (writer.failed) return;
      writer.failed = true;
      this.log(`файл ${id}: кэш не записан (${oneLine(e.message)})`);
      blobs.remove(part).catch(() => {});
    };
    let waiting = [];
    let behind = 0;
    let writing = null;
    const flush = () => {
      writing ??= (async () => {
        await writer.start();
        while (waiting.length > 0 && !writer.failed) {
          const bytes = waiting.length === 1 ? waiting[0] : concatBytes(...waiting);
          waiting = [];
          await blobs.append(part, bytes).catch(fail);
          behind -= bytes.length;
        }
        waiting = [];
        behind = 0;
        writing = null;
      })();
      return writing;
    };
    const writer = {
      failed: false,
      started: null,
      start() {
        writer.started ??= blobs.remove(part).catch(fail);
        return writer.started;
      },
      async add(bytes) {
        if (writer.failed) return;
        waiting.push(bytes);
        behind += bytes.length;
        const written = flush();
        if (behind > CACHE_BACKLOG) await written;
      },
      async done() {
        await flush();
        if (writer.failed) return;
        await blobs.rename(part, target).catch(fail);
      },
      async drop() {
        writer.failed = true;
        await writing;
        await blobs.remove(part).catch(() => {});
      },
    };
    return writer;
  },

  async sendPieces(id, pieces, from, cache) {
    if (pieces.length === 0) return;
    await this.blobMany(pieces.map((p, j) => protocol.blobChunk(id, from + j, b64encode(p))));
    for (const p of pieces) await cache?.add(p);
  },

  async upload(bytes, name, mime = DEFAULT_MIME, extra) {
    if (bytes.length > FILE_LIMIT) throw new ServerError('file_too_big');
    const key = randomBytes(KEY_BYTES);
    const blob = sealWhole(key, randomBytes(NONCE_BYTES), bytes);
    const id = checkBlobId((await this.blobReq(protocol.blobBegin(blob.length)))?.id);
    const n = pieceCount(blob.length);
    const cache = this.cacheWriter(id);
    try {
      for (let from = 0; from < n; from += UPLOAD_BATCH) {
        const pieces = [];
        for (let i = from; i < Math.min(n, from + UPLOAD_BATCH); i++) pieces.push(blob.subarray(i * PIECE, (i + 1) * PIECE));
        await this.sendPieces(id, pieces, from, cache);
      }
      await this.blobReq(protocol.blobEnd(id, n));
    } catch (e) {
      await cache.drop();
      throw e;
    }
    await cache.done();
    return descriptor(id, key, name, bytes.length, mime, false, extra);
  },

  async uploadStream(size, reader, name, mime = DEFAULT_MIME, extra, progress) {
    if (size > FILE_LIMIT) throw new ServerError('file_too_big');
    const key = randomBytes(KEY_BYTES);
    const base = randomBytes(NONCE_BYTES);
    const chunks = chunkCount(size);
    const length = blobLength(size, true);
    const id = checkBlobId((await this.blobReq(protocol.blobBegin(length)))?.id);
    const n = pieceCount(length);
    const cache = n <= UPLOAD_CACHE_PIECES ? this.cacheWriter(id) : null;
    let carry = chunkedHeader(base);
    let sent = 0;
    // Chunk i + 1 is read and encrypted while the pieces of chunk i are on their way; a batch is
    // sent only once the one before it was accepted.
    let sending = Promise.resolve();
    try {
      for (let i = 0; i < chunks; i++) {
        const plain = await reader(i * CHUNK, Math.min(CHUNK, size - i * CHUNK));
        carry = concatBytes(carry, sealChunk(key, base, i, i === chunks - 1, plain));
        const whole = Math.floor(carry.length / PIECE);
        const pieces = [];
        for (let j = 0; j < whole; j++) pieces.push(carry.subarray(j * PIECE, (j + 1) * PIECE));
        await sending;
        sending = this.sendPieces(id, pieces, sent, cache).then(() => progress?.((i + 1) / chunks));
        sending.catch(() => {});
        sent += whole;
        carry = carry.slice(whole * PIECE);
      }
      await sending;
      if (carry.length > 0) await this.sendPieces(id, [carry], sent++, cache);
      await this.blobReq(protocol.blobEnd(id, sent));
    } catch (e) {
      await sending.catch(() => {});
      await cache?.drop();
      throw e;
    }
    await cache?.done();
    return descriptor(id, key, name, size, mime, true, extra);
  },

  // Feeds the cached blob to `feed` in slices; false when there is no cached copy.
  async readCache(id, feed) {
    const rel = this.cachePath(id);
    for (let at = 0; ; at += CACHE_SLICE) {
      const slice = await this.platform.blobs.readRange(rel, at, CACHE_SLICE);
      if (at === 0 && (slice === null || slice.length === 0)) return false;
      if (slice === null) throw corrupt();
      await feed(slice);
      if (slice.length < CACHE_SLICE) return true;
    }
  },

  // Decrypts the file part by part into `onPart` (awaited, in order), from the cache when it
  // holds a good copy, else from the server. Parts already handed on from a cache that later
  // turned out bad are not handed again: the server copy is checked against the same key.
  async receiveFile(f, progress, onPart) {
    const id = checkBlobId(f?.b);
    const key = fileKey(f);
    const size = Number.isSafeInteger(f.s) && f.s > 0 ? f.s : 0;
    let handed = 0;
    const ready = [];
    const decoderFor = () => {
      let index = 0;
      return new BlobDecoder(key, {
        chunked: f.v === 2,
        onBadChunk: (i, len, last) => this.log(`файл ${id}: не расшифровался кусок ${i} (длина ${len}, последний ${last})`),
        onPart: (plain) => {
          if (index++ >= handed) ready.push(plain);
        },
      });
    };
    // The consumer's own failure is passed on as it is, never taken for a bad cache.
    const consumerFailed = { e: null };
    const handOn = async () => {
      while (ready.length > 0) {
        const part = ready.shift();
        handed++;
        try {
          await onPart(part);
        } catch (e) {
          consumerFailed.e = e;
          throw e;
        }
      }
    };
    const feed = async (decoder, bytes) => {
      decoder.feed(bytes);
      await handOn();
    };
    const finish = async (decoder) => {
      const got = decoder.end();
      if (size > 0 && got !== size) throw corrupt();
      await handOn();
    };

    let cacheBad = false;
    try {
      const decoder = decoderFor();
      if (await this.readCache(id, (bytes) => feed(decoder, bytes))) {
        await finish(decoder);
        progress?.(1);
        return;
      }
    } catch (e) {
      if (consumerFailed.e) throw e;
      ready.length = 0;
      this.log(`файл ${id}: кэш повреждён, качаем заново`);
      cacheBad = true;
    }

    const decoder = decoderFor();
    let cache = null;
    try {
      await this.fetchBlob(id, progress, async (piece) => {
        await cache?.add(piece);
        await feed(decoder, piece);
      }, (piece0, n) => {
        checkPieceCount(n, size, f.v === 2 || isChunked(piece0));
        if (f.v !== 2 || n <= DOWNLOAD_CACHE_PIECES) cache = this.cacheWriter(id);
      });
      await finish(decoder);
    } catch (e) {
      await cache?.drop();
      throw e;
    }
    if (cache) await cache.done();
    else if (cacheBad) await this.platform.blobs.remove(this.cachePath(id)).catch(() => {});
  },

  // With `onPart` every part goes there in order and none is kept; without it, the list of parts.
  async downloadParts(f, progress, onPart) {
    if (onPart) {
      await this.receiveFile(f, progress, onPart);
      return undefined;
    }
    const parts = [];
    await this.receiveFile(f, progress, (part) => parts.push(part));
    return parts;
  },

  async download(f, progress) {
    const parts = await this.downloadParts(f, progress);
    return parts.length === 1 ? parts[0] : concatBytes(...parts);
  },

  async sendFile(chat, bytes, name, mime = DEFAULT_MIME, { text, re, extra } = {}) {
    const file = await this.upload(bytes, name, mime, extra);
    return this.sendMessage(chat, text ?? '', { re, file });
  },
};
