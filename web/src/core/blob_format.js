// The two encrypted blob formats of a file: the whole-file form (nonce, ciphertext, tag) for
// files held in memory, and the chunked "OBF2" form that is encrypted while the file is read and
// decrypted while it arrives, one 1 MiB chunk at a time.
import { chacha20poly1305 } from '@noble/ciphers/chacha.js';
import { concatBytes, utf8Encode } from './bytes.js';
import { ServerError } from './errors.js';

export const PIECE = 65_536;
export const CHUNK = 1_048_576;
export const TAG = 16;
export const SEALED_CHUNK = CHUNK + TAG;
export const KEY_BYTES = 32;
export const NONCE_BYTES = 12;
// "OBF2" and the base nonce.
export const HEADER = 16;
export const FILE_LIMIT = 4_294_967_296;

const MAGIC = utf8Encode('OBF2');
const WHOLE_AD = utf8Encode('vusk-file');

export const corrupt = () => new ServerError('file_corrupt');

export const chunkCount = (size) => Math.max(1, Math.ceil(size / CHUNK));

export function blobLength(size, chunked) {
  return chunked ? HEADER + size + TAG * chunkCount(size) : NONCE_BYTES + size + TAG;
}

export const pieceCount = (length) => Math.max(1, Math.ceil(length / PIECE));

export function isChunked(bytes) {
  return bytes.length >= HEADER && MAGIC.every((b, i) => bytes[i] === b);
}

export function chunkNonce(base, i) {
  const nonce = Uint8Array.from(base);
  const view = new DataView(nonce.buffer);
  view.setUint32(8, (view.getUint32(8) ^ i) >>> 0);
  return nonce;
}

export const chunkAd = (i, last) => utf8Encode(`vusk-file2|${i}|${last ? 1 : 0}`);

export function sealWhole(key, nonce, plain) {
  return concatBytes(nonce, chacha20poly1305(key, nonce, WHOLE_AD).encrypt(plain));
}

export function openWhole(key, blob) {
  if (blob.length < NONCE_BYTES + TAG) throw corrupt();
  try {
    return chacha20poly1305(key, blob.subarray(0, NONCE_BYTES), WHOLE_AD).decrypt(blob.subarray(NONCE_BYTES));
  } catch {
    throw corrupt();
  }
}

export const chunkedHeader = (base) => concatBytes(MAGIC, base);

// Ciphertext and tag of chunk `i`.
export function sealChunk(key, base, i, last, plain) {
  return chacha20poly1305(key, chunkNonce(base, i), chunkAd(i, last)).encrypt(plain);
}

// A whole chunked blob at once.
export function sealChunked(key, base, plain) {
  const n = chunkCount(plain.length);
  const parts = [chunkedHeader(base)];
  for (let i = 0; i < n; i++) {
    parts.push(sealChunk(key, base, i, i === n - 1, plain.subarray(i * CHUNK, (i + 1) * CHUNK)));
  }
  return concatBytes(...parts);
}

// Bytes fed in arbitrary slices, taken out from the front in the lengths asked for.
class ByteQueue {
  constructor() {
    this.slices = [];
    this.length = 0;
  }

  push(bytes) {
    if (bytes.length === 0) return;
    this.slices.push(bytes);
    this.length += bytes.length;
  }

  take(n) {
    const out = new Uint8Array(n);
    let at = 0;
    while (at < n) {
      const head = this.slices[0];
      const want = n - at;
      if (head.length <= want) {
        out.set(head, at);
        at += head.length;
        this.slices.shift();
      } else {
        out.set(head.subarray(0, want), at);
        this.slices[0] = head.subarray(want);
        at += want;
      }
    }
    this.length -= n;
    return out;
  }
}

// Decrypts a chunked blob as it is fed. A buffer of exactly one sealed chunk waits: only the end
// tells whether that chunk is the last one.
class ChunkedDecoder {
  constructor(key, emit, onBadChunk) {
    this.key = key;
    this.emit = emit;
    this.onBadChunk = onBadChunk;
    this.queue = new ByteQueue();
    this.base = null;
    this.next = 0;
  }

  feed(bytes) {
    this.queue.push(bytes);
    if (!this.base) {
      if (this.queue.length < HEADER) return;
      const header = this.queue.take(HEADER);
      if (!isChunked(header)) throw corrupt();
      this.base = header.subarray(4);
    }
    while (this.queue.length > SEALED_CHUNK) this.open(this.queue.take(SEALED_CHUNK), false);
  }

  end() {
    if (!this.base) throw corrupt();
    do {
      const sealed = this.queue.take(Math.min(SEALED_CHUNK, this.queue.length));
      this.open(sealed, this.queue.length === 0);
    } while (this.queue.length > 0);
  }

  open(sealed, last) {
    const i = this.next;
    let plain;
    try {
      plain = chacha20poly1305(this.key, chunkNonce(this.base, i), chunkAd(i, last)).decrypt(sealed);
    } catch {
      this.onBadChunk(i, sealed.length, last);
      throw corrupt();
    }
    this.next++;
    this.emit(plain);
  }
}

// The whole-file form can only be opened once all of it is there.
class WholeDecoder {
  constructor(key, emit) {
    this.key = key;
    this.emit = emit;
    this.queue = new ByteQueue();
  }

  feed(bytes) {
    this.queue.push(bytes);
  }

  end() {
    this.emit(openWhole(this.key, this.queue.take(this.queue.length)));
  }
}

// Either format, told apart by the first bytes unless the caller knows it is chunked. Hands each
// decrypted part to `onPart` in order and counts the plaintext bytes.
export class BlobDecoder {
  constructor(key, { chunked = false, onPart, onBadChunk = () => {} }) {
    this.key = key;
    this.knownChunked = chunked;
    this.onPart = onPart;
    this.onBadChunk = onBadChunk;
    this.inner = null;
    this.head = new ByteQueue();
    this.size = 0;
    this.parts = 0;
  }

  get chunked() {
    return this.inner instanceof ChunkedDecoder;
  }

  // Settles the format from the first 16 bytes (or from all there is at the end).
  decide() {
    const first = this.head.take(this.head.length);
    const emit = (plain) => {
      this.size += plain.length;
      this.onPart(plain, this.parts++);
    };
    this.inner = this.knownChunked || isChunked(first)
      ? new ChunkedDecoder(this.key, emit, this.onBadChunk)
      : new WholeDecoder(this.key, emit);
    this.inner.feed(first);
  }

  feed(bytes) {
    if (this.inner) {
      this.inner.feed(bytes);
      return;
    }
    this.head.push(bytes);
    if (this.head.length >= HEADER) this.decide();
  }

  end() {
    if (!this.inner) this.decide();
    this.inner.end();
    return this.size;
  }
}
