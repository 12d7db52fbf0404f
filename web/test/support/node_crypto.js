// Node's own crypto with raw 32-byte keys, never the messenger's code, so that what is built with
// it witnesses the formats independently of that code.
import crypto from 'node:crypto';

export const b64 = (bytes) => Buffer.from(bytes).toString('base64');
export const hex = (bytes) => Buffer.from(bytes).toString('hex');

// X25519 and Ed25519 keys travel through their DER wrappers.
const X_PKCS8 = Buffer.from('302e020100300506032b656e04220420', 'hex');
const X_SPKI = Buffer.from('302a300506032b656e032100', 'hex');
const ED_PKCS8 = Buffer.from('302e020100300506032b657004220420', 'hex');
const ED_SPKI = Buffer.from('302a300506032b6570032100', 'hex');
const privateKey = (prefix, raw) => crypto.createPrivateKey({ key: Buffer.concat([prefix, raw]), format: 'der', type: 'pkcs8' });
const publicKey = (prefix, raw) => crypto.createPublicKey({ key: Buffer.concat([prefix, raw]), format: 'der', type: 'spki' });
const rawPublic = (key) => Buffer.from(crypto.createPublicKey(key).export({ format: 'jwk' }).x, 'base64url');

export const x25519Public = (secret) => rawPublic(privateKey(X_PKCS8, secret));
export const x25519 = (secret, pub) => crypto.diffieHellman({
  privateKey: privateKey(X_PKCS8, secret),
  publicKey: publicKey(X_SPKI, pub),
});
export const ed25519Public = (seed) => rawPublic(privateKey(ED_PKCS8, seed));
export const ed25519Sign = (seed, message) => crypto.sign(null, message, privateKey(ED_PKCS8, seed));
export const ed25519Verify = (pub, message, sig) => crypto.verify(null, message, publicKey(ED_SPKI, pub), sig);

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
