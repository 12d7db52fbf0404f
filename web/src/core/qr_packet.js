// Device linking: the new device's one-off key and session, the check code both screens show,
// and the account state sealed to that key, signed by the account, cut into pieces and fetched
// back piece by piece.
import { x25519 } from '@noble/curves/ed25519.js';
import { chacha20poly1305 } from '@noble/ciphers/chacha.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { Unzlib, zlibSync } from 'fflate';
import { b64decode, b64encode, concatBytes, randomBytes, utf8Decode, utf8Encode } from './bytes.js';
import { agree } from './envelope.js';
import { ServerError } from './errors.js';
import { Identity, SignatureError, verifySignature } from './identity.js';
import { oneShotRequest } from './one_shot.js';
import { codeOf, qrGet, qrNew } from './protocol.js';

export const QR_PIECE_CHARS = 150_000;
export const QR_MAX_PIECES = 40;
// What an opened packet may inflate to: far above any real account, far below a page's memory.
export const QR_CONTENT_MAX = 64 * 1024 * 1024;
export const QR_SID_RULE = /^[A-Za-z0-9_-]{8,24}$/;
export const QR_KEY_CHARS = 44;
export const QR_SIG_PREFIX = 'vusk-qr-sig|';
const KEY_INFO_PREFIX = 'vusk-qr|';
const ZLIB_LEVEL = 6;
// Input fed to the inflater at a time: bounds what one step can add past the limit.
const INFLATE_STEP = 4096;

export const badPacket = () => new ServerError('qr_bad_packet');

export function qrCheckCode(sid, pubText) {
  const d = sha256(utf8Encode(`${sid}|${pubText}`));
  const n = ((d[0] << 24) | (d[1] << 16) | (d[2] << 8) | d[3]) >>> 0;
  return String(n % 10_000).padStart(4, '0');
}

export const qrLoginLink = (sid, pubB64) => `ombrel://qr?s=${sid}&k=${encodeURIComponent(pubB64)}`;

const packetKey = (shared, sid) => hkdf(sha256, shared, undefined, utf8Encode(KEY_INFO_PREFIX + sid), 32);

// What the account's signature covers: the session, the key it was sealed to and the sealed parts,
// so a packet made for one session or one account cannot pass for another.
export const qrSignedBytes = (sid, pubText, e, n, c) => utf8Encode(`${QR_SIG_PREFIX}${sid}|${pubText}|${e}|${n}|${c}`);

export function sealQrPacket(content, sid, pubB64, identity) {
  const compressed = zlibSync(utf8Encode(JSON.stringify(content)), { level: ZLIB_LEVEL });
  const ephSecret = randomBytes(32);
  const key = packetKey(agree(ephSecret, b64decode(pubB64)), sid);
  const nonce = randomBytes(12);
  const e = b64encode(x25519.getPublicKey(ephSecret));
  const n = b64encode(nonce);
  const c = b64encode(chacha20poly1305(key, nonce, utf8Encode(sid)).encrypt(compressed));
  const s = b64encode(identity.sign(qrSignedBytes(sid, pubB64, e, n, c)));
  // Base64 needs no escaping, so the large member is joined in rather than re-scanned.
  return b64encode(utf8Encode(`{"e":"${e}","n":"${n}","c":"${c}","s":"${s}"}`));
}

function inflateBounded(bytes) {
  const chunks = [];
  let size = 0;
  const inflater = new Unzlib((chunk) => {
    size += chunk.length;
    if (size > QR_CONTENT_MAX) throw badPacket();
    chunks.push(chunk);
  });
  for (let at = 0; at < bytes.length; at += INFLATE_STEP) {
    inflater.push(bytes.subarray(at, at + INFLATE_STEP), at + INFLATE_STEP >= bytes.length);
  }
  if (bytes.length === 0) throw badPacket();
  return concatBytes(...chunks);
}

const isText = (v) => typeof v === 'string';

// {content, signPub}: the content, and the account key whose signature it carries. A packet that
// does not open is "qr_bad_packet"; one that opens but is not signed by the identity inside it
// fails with SignatureError.
export function openQrPacket(secret, sid, packet) {
  let sealed;
  let content;
  try {
    sealed = JSON.parse(utf8Decode(b64decode(packet)));
    if (!isText(sealed?.e) || !isText(sealed.n) || !isText(sealed.c)) throw badPacket();
    const key = packetKey(agree(secret, b64decode(sealed.e)), sid);
    const plain = chacha20poly1305(key, b64decode(sealed.n), utf8Encode(sid)).decrypt(b64decode(sealed.c));
    content = JSON.parse(utf8Decode(inflateBounded(plain)));
  } catch {
    throw badPacket();
  }
  let signPub;
  let ok = false;
  try {
    signPub = Identity.fromDict(content?.state?.identity).signPubB64();
    const pubText = b64encode(x25519.getPublicKey(secret));
    ok = isText(sealed.s) && verifySignature(b64decode(sealed.s), qrSignedBytes(sid, pubText, sealed.e, sealed.n, sealed.c), b64decode(signPub));
  } catch {
    // No identity to check against is as good as a wrong signature.
  }
  if (!ok) throw new SignatureError('подпись пакета не сошлась');
  return { content, signPub };
}

// The packet in pieces of QR_PIECE_CHARS; more than QR_MAX_PIECES is refused before any is sent.
export function cutQrPacket(packet) {
  const count = Math.max(1, Math.ceil(packet.length / QR_PIECE_CHARS));
  if (count > QR_MAX_PIECES) throw new ServerError('qr_too_big');
  return Array.from({ length: count }, (_, i) => packet.slice(i * QR_PIECE_CHARS, (i + 1) * QR_PIECE_CHARS));
}

export async function qrOpenSession(platform, host, port, fingerprint) {
  const priv = randomBytes(32);
  const pub = b64encode(x25519.getPublicKey(priv));
  const reply = await oneShotRequest(platform, host, port, fingerprint, qrNew(pub));
  if (reply?.t !== 'qr_sid') throw new ServerError(codeOf(reply));
  const sid = String(reply.sid);
  // The sid goes into the link the other device parses: one it would refuse is refused here.
  if (!QR_SID_RULE.test(sid)) throw new ServerError('unknown');
  return { priv, sid, pub };
}

const isPieceCount = (n) => Number.isInteger(n) && n >= 1 && n <= QR_MAX_PIECES;

// A piece the packet could not have: refused before the next one is asked for.
function pieceOf(reply) {
  if (reply?.t !== 'qr_part') throw new ServerError(codeOf(reply));
  if (!isText(reply.d) || reply.d.length > QR_PIECE_CHARS) throw badPacket();
  return reply.d;
}

// The packet text once every piece is at the server; null while it is not.
export async function qrFetchPacket(platform, host, port, fingerprint, sid) {
  const first = await oneShotRequest(platform, host, port, fingerprint, qrGet(sid, 0));
  if (first?.t === 'qr_wait') return null;
  const pieces = [pieceOf(first)];
  if (!isPieceCount(first.total)) throw badPacket();
  for (let i = 1; i < first.total; i++) {
    pieces.push(pieceOf(await oneShotRequest(platform, host, port, fingerprint, qrGet(sid, i))));
  }
  return pieces.join('');
}
