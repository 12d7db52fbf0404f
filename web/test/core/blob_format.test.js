import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  BlobDecoder, CHUNK, SEALED_CHUNK, blobLength, chunkNonce, openWhole, pieceCount, sealChunked, sealWhole,
} from '../../src/core/blob_format.js';
import { concatBytes } from '../../src/core/bytes.js';
import { ServerError } from '../../src/core/errors.js';
import { nodeOpenChunked, nodeOpenWhole, nodeSealChunked, nodeSealWhole } from '../support/node_blobs.js';

const key = new Uint8Array(32).map((_, i) => i + 1);
const base = new Uint8Array(12).map((_, i) => 0xa0 + i);
const plainOf = (n) => new Uint8Array(n).map((_, i) => (i * 31 + 7) & 0xff);
const isCorrupt = (e) => e instanceof ServerError && e.code === 'file_corrupt';

// Decrypts `blob` fed in slices of `slice` bytes; answers the parts and the logged bad chunks.
function decode(blob, { slice = 65_536, chunked = false } = {}) {
  const parts = [];
  const bad = [];
  const d = new BlobDecoder(key, { chunked, onPart: (p) => parts.push(p), onBadChunk: (...a) => bad.push(a) });
  for (let at = 0; at < blob.length; at += slice) d.feed(blob.subarray(at, at + slice));
  const size = d.end();
  return { parts, size, bad, chunked: d.chunked };
}

test('an empty chunked blob is the magic, the nonce and one tag: 32 bytes, one empty part', () => {
  const blob = sealChunked(key, base, new Uint8Array(0));
  assert.equal(blob.length, 32);
  assert.equal(blobLength(0, true), 32);
  assert.deepEqual([...blob.subarray(0, 4)], [...Buffer.from('OBF2')]);
  assert.deepEqual(blob.subarray(4, 16), base);
  const { parts, size } = decode(blob);
  assert.deepEqual(parts, [new Uint8Array(0)]);
  assert.equal(size, 0);
});

test('chunk boundaries: 1 MiB is one last chunk, 1 MiB + 1 two chunks, the second of one byte', () => {
  for (const [size, chunks] of [[CHUNK, 1], [CHUNK + 1, 2], [3 * CHUNK - 5, 3], [1, 1]]) {
    const plain = plainOf(size);
    const blob = sealChunked(key, base, plain);
    assert.equal(blob.length, blobLength(size, true), `${size}`);
    assert.equal(blob.length, 16 + size + 16 * chunks);
    assert.deepEqual(blob, nodeSealChunked(key, base, plain), `bit-exact against node at ${size}`);
    for (const slice of [65_536, 4_194_304, 7]) {
      if (slice === 7 && size > CHUNK + 1) continue;
      const { parts, chunked } = decode(blob, { slice });
      assert.equal(chunked, true);
      assert.deepEqual(parts.map((p) => p.length), Array.from({ length: chunks }, (_, i) => Math.min(CHUNK, size - i * CHUNK)));
      assert.deepEqual(concatBytes(...parts), plain);
    }
  }
});

test('the whole-file blob is nonce, ciphertext and tag, 28 bytes over the file, bit-exact', () => {
  const nonce = base;
  for (const size of [0, 1, 65_536 * 3 + 5]) {
    const plain = plainOf(size);
    const blob = sealWhole(key, nonce, plain);
    assert.equal(blob.length, size + 28);
    assert.deepEqual(blob, nodeSealWhole(key, nonce, plain));
    assert.deepEqual(nodeOpenWhole(key, blob), plain);
    assert.deepEqual(openWhole(key, blob), plain);
    const { parts, chunked } = decode(blob);
    assert.equal(chunked, false);
    assert.deepEqual(parts, [plain]);
  }
});

test('a chunk nonce XORs its index into the last four bytes, big-endian', () => {
  const b = new Uint8Array([0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0x00, 0x01]);
  assert.deepEqual([...chunkNonce(b, 0).subarray(8)], [0xff, 0xff, 0x00, 0x01]);
  assert.deepEqual([...chunkNonce(b, 0x0102_0304).subarray(8)], [0xfe, 0xfd, 0x03, 0x05]);
  assert.deepEqual(b.subarray(8), new Uint8Array([0xff, 0xff, 0x00, 0x01]), 'the base nonce is not changed');
});

test('a node-sealed chunked blob decodes, and ours opens with node', () => {
  const plain = plainOf(2 * CHUNK + 100);
  assert.deepEqual(concatBytes(...decode(nodeSealChunked(key, base, plain)).parts), plain);
  assert.deepEqual(nodeOpenChunked(key, sealChunked(key, base, plain)), plain);
});

test('swapped, cut, altered or unmarked blobs fail with file_corrupt', () => {
  const plain = plainOf(2 * CHUNK + 10);
  const blob = sealChunked(key, base, plain);
  const c0 = blob.subarray(16, 16 + SEALED_CHUNK);
  const c1 = blob.subarray(16 + SEALED_CHUNK, 16 + 2 * SEALED_CHUNK);
  const c2 = blob.subarray(16 + 2 * SEALED_CHUNK);
  const flipped = Uint8Array.from(blob);
  flipped[100] ^= 1;
  const cases = [
    ['two chunks swapped', concatBytes(blob.subarray(0, 16), c1, c0, c2), [0, SEALED_CHUNK, false]],
    ['cut after a whole chunk', concatBytes(blob.subarray(0, 16), c0), [0, SEALED_CHUNK, true]],
    ['cut after two whole chunks', concatBytes(blob.subarray(0, 16), c0, c1), [1, SEALED_CHUNK, true]],
    ['last chunk dropped a byte', blob.subarray(0, blob.length - 1), [2, c2.length - 1, true]],
    ['a flipped byte', flipped, [0, SEALED_CHUNK, false]],
    ['the header alone', blob.subarray(0, 16), [0, 0, true]],
  ];
  for (const [name, bad, logged] of cases) {
    const bads = [];
    const d = new BlobDecoder(key, { onPart() {}, onBadChunk: (...a) => bads.push(a) });
    assert.throws(() => {
      for (let at = 0; at < bad.length; at += 65_536) d.feed(bad.subarray(at, at + 65_536));
      d.end();
    }, isCorrupt, name);
    assert.deepEqual(bads, [logged], name);
  }
  const wrongMagic = Uint8Array.from(blob);
  wrongMagic[0] = 'X'.charCodeAt(0);
  assert.throws(() => decode(wrongMagic, { chunked: true }), isCorrupt, 'a chunked blob must carry the magic');
  assert.throws(() => decode(new Uint8Array(10)), isCorrupt, 'too short for any format');
  assert.throws(() => openWhole(new Uint8Array(32), sealWhole(key, base, plainOf(5))), isCorrupt, 'wrong key');
});

test('piece counts: 64 KiB pieces, the last shorter', () => {
  for (const [len, n] of [[28, 1], [65_536, 1], [65_537, 2], [blobLength(CHUNK, true), 17]]) assert.equal(pieceCount(len), n);
});
