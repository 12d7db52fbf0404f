// Both blob formats built and opened with node's own ChaCha20-Poly1305, independent of the code
// under test.
import crypto from 'node:crypto';

const CHUNK = 1_048_576;

function seal(key, nonce, aad, plain) {
  const c = crypto.createCipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
  c.setAAD(aad, { plaintextLength: plain.length });
  return Buffer.concat([c.update(plain), c.final(), c.getAuthTag()]);
}

function open(key, nonce, aad, sealed) {
  const d = crypto.createDecipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
  d.setAAD(aad, { plaintextLength: sealed.length - 16 });
  d.setAuthTag(sealed.subarray(sealed.length - 16));
  return Buffer.concat([d.update(sealed.subarray(0, sealed.length - 16)), d.final()]);
}

function chunkNonce(base, i) {
  const nonce = Buffer.from(base);
  nonce.writeUInt32BE((nonce.readUInt32BE(8) ^ i) >>> 0, 8);
  return nonce;
}

const chunkAad = (i, last) => Buffer.from(`vusk-file2|${i}|${last ? 1 : 0}`);

export function nodeSealWhole(key, nonce, plain) {
  return new Uint8Array(Buffer.concat([nonce, seal(key, nonce, Buffer.from('vusk-file'), plain)]));
}

export function nodeOpenWhole(key, blob) {
  const b = Buffer.from(blob);
  return new Uint8Array(open(key, b.subarray(0, 12), Buffer.from('vusk-file'), b.subarray(12)));
}

export function nodeSealChunked(key, base, plain) {
  const n = Math.max(1, Math.ceil(plain.length / CHUNK));
  const parts = [Buffer.from('OBF2'), Buffer.from(base)];
  for (let i = 0; i < n; i++) {
    parts.push(seal(key, chunkNonce(base, i), chunkAad(i, i === n - 1), plain.subarray(i * CHUNK, (i + 1) * CHUNK)));
  }
  return new Uint8Array(Buffer.concat(parts));
}

export function nodeOpenChunked(key, blob) {
  const b = Buffer.from(blob);
  if (b.subarray(0, 4).toString('latin1') !== 'OBF2') throw new Error('no magic');
  const base = b.subarray(4, 16);
  const out = [];
  let at = 16;
  for (let i = 0; at < b.length; i++) {
    const end = Math.min(b.length, at + CHUNK + 16);
    out.push(open(key, chunkNonce(base, i), chunkAad(i, end === b.length), b.subarray(at, end)));
    at = end;
  }
  return new Uint8Array(Buffer.concat(out));
}
