// The end-to-end envelope: one payload sealed to one recipient's prekeys and signed by the sender.
import { x25519 } from '@noble/curves/ed25519.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { chacha20poly1305 } from '@noble/ciphers/chacha.js';
import { b64decode, b64encode, concatBytes, randomBytes, unixNow, utf8Decode, utf8Encode } from './bytes.js';
import { parseExactJson, unwrapNumbers, writeJson } from './exact_json.js';
import { canonicalJson } from './canonical_json.js';
import { SignatureError, verifySignature, x25519Public } from './identity.js';
import { OPEN_FAILURE, OpenError } from './errors.js';

const KEY_INFO_PREFIX = 'vusk-office-v1|';

export const STALE_SPK = 'ключ получателя устарел или удалён';
export const STALE_OPK = 'одноразовый ключ уже использован или удалён';
export const BAD_KEY_ID = 'в конверте неверный номер';
export const UNKNOWN_SENDER = 'неизвестный отправитель';
export const BAD_SIGNATURE = 'подпись сообщения не сошлась';
// Must not contain the word the receiver treats as a stale key: this is a forgery, not staleness.
export const ZERO_SECRET = 'X25519: нулевой общий секрет';

// X25519 that refuses a low-order peer point (the all-zero secret) instead of deriving from it.
export function agree(secret, pub) {
  if (pub.length !== 32) throw new Error('X25519: открытая часть не 32 байта');
  let shared;
  try {
    shared = x25519.getSharedSecret(secret, pub);
  } catch {
    throw new Error(ZERO_SECRET);
  }
  if (shared.every((b) => b === 0)) throw new Error(ZERO_SECRET);
  return shared;
}

export function envelopeKey(shared, ephPub, spkPub, opkPub) {
  const info = concatBytes(utf8Encode(KEY_INFO_PREFIX), ephPub, spkPub, ...(opkPub ? [opkPub] : []));
  return hkdf(sha256, shared, undefined, info, 32);
}

export function associatedData(to, spkId, opkId) {
  return utf8Encode(`${to}|${spkId}|${opkId ?? 0}`);
}

export function signedBytes(to, ephPub, ts, canonicalPayload) {
  return concatBytes(utf8Encode(`msg|${to}|`), ephPub, utf8Encode(`|${ts}|${canonicalPayload}`));
}

export function sealEnvelope(identity, from, to, spk, opk, payload, now = unixNow()) {
  const spkPub = b64decode(spk.pub);
  const opkPub = opk ? b64decode(opk.pub) : null;
  const ephSecret = randomBytes(32);
  const ephPub = x25519.getPublicKey(ephSecret);
  const shared = opkPub
    ? concatBytes(agree(ephSecret, spkPub), agree(ephSecret, opkPub))
    : agree(ephSecret, spkPub);
  const key = envelopeKey(shared, ephPub, spkPub, opkPub);
  const ts = now;
  // Sign the payload as the receiver will rebuild it from the text we send, so numbers that the
  // writer and the reader see differently (integers beyond 2^53) still verify.
  const payloadText = writeJson(payload);
  const canonical = canonicalJson(parseExactJson(payloadText));
  const sig = identity.sign(signedBytes(to, ephPub, ts, canonical));
  const content = `{"from":${writeJson(String(from))},"ts":${ts},"p":${payloadText},"sig":${writeJson(b64encode(sig))}}`;
  const nonce = randomBytes(12);
  const opkId = opk ? opk.id : null;
  const ct = chacha20poly1305(key, nonce, associatedData(to, spk.id, opkId)).encrypt(utf8Encode(content));
  return { eph: b64encode(ephPub), spk: spk.id, opk: opkId, nonce: b64encode(nonce), ct: b64encode(ct) };
}

// Opens an envelope addressed to `me`. Nothing changes unless every check passed; only then is a
// used one-time prekey deleted (the caller saves the account state).
export function openEnvelope(identity, me, envelope, keyLookup) {
  const { spkId, opkId } = malformed(() => ({
    spkId: Number(envelope.spk),
    opkId: envelope.opk === null || envelope.opk === undefined ? null : Number(envelope.opk),
  }));
  // An id that is no whole number names no key of ours: a damaged or forged envelope, not a
  // stale one that the sender could send again.
  if (!Number.isSafeInteger(spkId) || (opkId !== null && !Number.isSafeInteger(opkId))) {
    throw new OpenError(OPEN_FAILURE.MALFORMED, BAD_KEY_ID);
  }

  const spkSecret = identity.spks.get(spkId);
  if (!spkSecret) throw new OpenError(OPEN_FAILURE.STALE_SPK, STALE_SPK);
  const ephPub = malformed(() => b64decode(envelope.eph));
  let shared = malformed(() => agree(spkSecret, ephPub));
  let opkSecret = null;
  if (opkId !== null) {
    opkSecret = identity.opks.get(opkId);
    if (!opkSecret) throw new OpenError(OPEN_FAILURE.USED_OPK, STALE_OPK);
    shared = concatBytes(shared, malformed(() => agree(opkSecret, ephPub)));
  }
  const content = malformed(() => {
    const key = envelopeKey(
      shared,
      ephPub,
      x25519Public(spkSecret),
      opkSecret ? x25519Public(opkSecret) : null,
    );
    const plain = chacha20poly1305(key, b64decode(envelope.nonce), associatedData(me, spkId, opkId))
      .decrypt(b64decode(envelope.ct));
    return parseExactJson(utf8Decode(plain));
  });

  const sender = String(unwrapNumbers(content?.from));
  const ts = Number(unwrapNumbers(content?.ts));
  // A failing lookup (no network, say) passes through as it is: it says nothing of the envelope.
  const senderKey = keyLookup(sender);
  if (!senderKey) throw new OpenError(OPEN_FAILURE.UNKNOWN_SENDER, UNKNOWN_SENDER);
  let ok = false;
  try {
    const message = signedBytes(me, ephPub, ts, canonicalJson(content.p));
    ok = verifySignature(b64decode(String(content.sig)), message, b64decode(senderKey));
  } catch {
    // A payload or signature that cannot even be written out is a bad signature too.
  }
  if (!ok) throw new SignatureError(BAD_SIGNATURE);

  if (opkId !== null) identity.opks.delete(opkId);
  return { sender, payload: unwrapNumbers(content.p), ts };
}

// A step whose failure means the envelope itself is broken; its own text is kept for the log.
function malformed(step) {
  try {
    return step();
  } catch (e) {
    throw new OpenError(OPEN_FAILURE.MALFORMED, e instanceof Error ? e.message : String(e), { cause: e });
  }
}
