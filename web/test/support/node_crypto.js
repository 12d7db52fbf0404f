// The end-to-end envelope written with node's own crypto only (X25519, Ed25519, HKDF-SHA256,
// ChaCha20-Poly1305), never with the messenger's code: for golden files and for peers in tests
// that must witness the format independently of it.
import crypto from 'node:crypto';

export const b64 = (bytes) => Buffer.from(bytes).toString('base64');

// X25519 and Ed25519 with raw 32-byte keys, through their DER wrappers.
const X_PKCS8 = Buffer.from('302e020100300506032b656e04220420', 'hex');
const X_SPKI = Buffer.from('302a300506032b656e032100', 'hex');
const ED_PKCS8 = Buffer.from('302e020100300506032b657004220420', 'hex');
const ED_SPKI = Buffer.from('302a300506032b6570032100', 'hex');
const privateKey = (prefix, raw) => crypto.createPrivateKey({ key: Buffer.concat([prefix, raw]), format: 'der', type: 'pkcs8' });
const rawPublic = (key) => Buffer.from(crypto.createPublicKey(key).export({ format: 'jwk' }).x, 'base64url');

export const x25519Public = (secret) => rawPublic(privateKey(X_PKCS8, secret));
export const x25519 = (secret, pub) => crypto.diffieHellman({
  privateKey: privateKey(X_PKCS8, secret),
  publicKey: crypto.createPublicKey({ key: Buffer.concat([X_SPKI, pub]), format: 'der', type: 'spki' }),
});
export const ed25519Public = (seed) => rawPublic(privateKey(ED_PKCS8, seed));
export const ed25519Sign = (seed, message) => crypto.sign(null, message, privateKey(ED_PKCS8, seed));
export const ed25519Verify = (pub, message, sig) => crypto.verify(
  null, message, crypto.createPublicKey({ key: Buffer.concat([ED_SPKI, pub]), format: 'der', type: 'spki' }), sig,
);

export function chachaSeal(key, nonce, aad, plain) {
  const c = crypto.createCipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
  c.setAAD(aad, { plaintextLength: plain.length });
  return Buffer.concat([c.update(plain), c.final(), c.getAuthTag()]);
}

export function chachaOpen(key, nonce, aad, sealed) {
  const d = crypto.createDecipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
  d.setAAD(aad, { plaintextLength: sealed.length - 16 });
  d.setAuthTag(sealed.subarray(sealed.length - 16));
  return Buffer.concat([d.update(sealed.subarray(0, sealed.length - 16)), d.final()]);
}

export const spkSigned = (id, pub) => Buffer.concat([Buffer.from(`spk|${id}|`), pub]);

// A signed prekey {id, pub, sig} of the owner with Ed25519 seed `signSeed`.
export function signedPrekey(signSeed, id, secret) {
  const pub = x25519Public(secret);
  return { id, pub: b64(pub), sig: b64(ed25519Sign(signSeed, spkSigned(id, pub))) };
}

export function envelopeKey(shared, ephPub, spkPub, opkPub) {
  const info = Buffer.concat([Buffer.from('vusk-office-v1|'), ephPub, spkPub, ...(opkPub ? [opkPub] : [])]);
  return { info, key: Buffer.from(crypto.hkdfSync('sha256', shared, Buffer.alloc(0), info, 32)) };
}

export const associatedData = (to, spkId, opkId) => `${to}|${spkId}|${opkId ?? 0}`;
export const signedBytes = (to, ephPub, ts, canonical) => Buffer.concat([
  Buffer.from(`msg|${to}|`), ephPub, Buffer.from(`|${ts}|${canonical}`),
]);

// Canonical JSON for plain payloads (texts, integers, objects, arrays): keys in code-point
// order, which is the order of their UTF-8 bytes.
export function canonical(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (typeof value === 'object') {
    const keys = Object.keys(value).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    return `{${keys.map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`).join(',')}}`;
  }
  if (typeof value === 'number' && !Number.isSafeInteger(value)) throw new Error('only whole numbers here');
  return JSON.stringify(value);
}

// Seals `payloadText` from `from` (Ed25519 seed `signSeed`) to `to`, whose signed prekey is
// {id, pub} and one-time prekey {id, pub} or null. The canonical text is the caller's when given.
export function sealEnvelope({ signSeed, from, to, spk, opk = null, payloadText, canonicalText, ts,
  eph = crypto.randomBytes(32), nonce = crypto.randomBytes(12) }) {
  const ephPub = x25519Public(eph);
  const spkPub = Buffer.from(spk.pub, 'base64');
  const opkPub = opk ? Buffer.from(opk.pub, 'base64') : null;
  const shared = Buffer.concat([x25519(eph, spkPub), ...(opkPub ? [x25519(eph, opkPub)] : [])]);
  const { info, key } = envelopeKey(shared, ephPub, spkPub, opkPub);
  const aad = associatedData(to, spk.id, opk?.id);
  const text = canonicalText ?? canonical(JSON.parse(payloadText));
  const signed = signedBytes(to, ephPub, ts, text);
  const sig = ed25519Sign(signSeed, signed);
  const content = `{"from":${JSON.stringify(from)},"ts":${ts},"p":${payloadText},"sig":"${b64(sig)}"}`;
  const ct = chachaSeal(key, nonce, Buffer.from(aad), Buffer.from(content, 'utf8'));
  const envelope = { eph: b64(ephPub), spk: spk.id, opk: opk ? opk.id : null, nonce: b64(nonce), ct: b64(ct) };
  return { envelope, shared, key, aad, signed, info };
}

// Opens an envelope addressed to `me` with its prekey secrets (id → 32 bytes) and checks the
// signature against `senderPub` (raw 32 bytes). Fails on any mismatch.
export function openEnvelope({ me, spks, opks, envelope, senderPub }) {
  const spkSecret = spks.get(Number(envelope.spk));
  if (!spkSecret) throw new Error(`no signed prekey ${envelope.spk}`);
  const opkSecret = envelope.opk === null ? null : opks.get(Number(envelope.opk));
  if (envelope.opk !== null && !opkSecret) throw new Error(`no one-time prekey ${envelope.opk}`);
  const ephPub = Buffer.from(envelope.eph, 'base64');
  const shared = Buffer.concat([x25519(spkSecret, ephPub), ...(opkSecret ? [x25519(opkSecret, ephPub)] : [])]);
  const { key } = envelopeKey(shared, ephPub, x25519Public(spkSecret), opkSecret ? x25519Public(opkSecret) : null);
  const aad = Buffer.from(associatedData(me, envelope.spk, envelope.opk));
  const plain = chachaOpen(key, Buffer.from(envelope.nonce, 'base64'), aad, Buffer.from(envelope.ct, 'base64'));
  const content = JSON.parse(plain.toString('utf8'));
  const signed = signedBytes(me, ephPub, content.ts, canonical(content.p));
  if (!ed25519Verify(senderPub, signed, Buffer.from(content.sig, 'base64'))) throw new Error('bad signature');
  return content;
}
