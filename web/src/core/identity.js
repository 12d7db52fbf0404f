// An account's long-term keys: the Ed25519 signing key, the X25519 signed prekeys (one current)
// and the pool of X25519 one-time prekeys, with their stored form and the safety number.
import { ed25519, x25519 } from '@noble/curves/ed25519.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { b64decode, b64encode, concatBytes, randomBytes, toHex, unixNow, utf8Encode } from './bytes.js';
import { OPEN_FAILURE } from './errors.js';

const DAY = 86400;
export const SPK_ROTATE_DAYS = 7;
export const SPK_KEEP_DAYS = 30;
export const OPK_LOW_MARK = 20;
export const OPK_TARGET = 50;

export class SignatureError extends Error {
  constructor(message) {
    super(message);
    this.name = 'SignatureError';
    this.code = OPEN_FAILURE.BAD_SIGNATURE;
  }
}

// The bytes a signed prekey's signature covers: the raw public key, not its base64.
export function spkSignedBytes(id, pub) {
  return concatBytes(utf8Encode(`spk|${id}|`), pub);
}

// Ed25519 as RFC 8032 has it (no ZIP-215 leniency), the way the peers' libraries check it.
export function verifySignature(sig, message, pub) {
  try {
    return ed25519.verify(sig, message, pub, { zip215: false });
  } catch {
    return false;
  }
}

// Own prekey secrets never change, so their public halves are worked out once.
const publicOf = new WeakMap();
export function x25519Public(secret) {
  let pub = publicOf.get(secret);
  if (!pub) {
    pub = x25519.getPublicKey(secret);
    publicOf.set(secret, pub);
  }
  return pub;
}

export class Identity {
  constructor({ signKey, spks = new Map(), spkCreated = new Map(), curSpk = 0, opks = new Map(), nextOpk = 1 }) {
    this.signKey = signKey;
    this.spks = spks;
    this.spkCreated = spkCreated;
    this.curSpk = curSpk;
    this.opks = opks;
    this.nextOpk = nextOpk;
    this._signPub = null;
  }

  static generate(now = unixNow()) {
    const id = new Identity({ signKey: randomBytes(32) });
    id.rotateSpk(now);
    return id;
  }

  signPub() {
    if (!this._signPub) this._signPub = ed25519.getPublicKey(this.signKey);
    return this._signPub;
  }

  signPubB64() {
    return b64encode(this.signPub());
  }

  sign(bytes) {
    return ed25519.sign(bytes, this.signKey);
  }

  rotateSpk(now = unixNow()) {
    const id = this.curSpk + 1;
    this.spks.set(id, randomBytes(32));
    this.spkCreated.set(id, now);
    this.curSpk = id;
    return this.spkPublic(id);
  }

  spkPublic(id = this.curSpk) {
    const secret = this.spks.get(id);
    if (!secret) throw new Error(`нет signed prekey ${id}`);
    const pub = x25519Public(secret);
    return { id, pub: b64encode(pub), sig: b64encode(this.sign(spkSignedBytes(id, pub))) };
  }

  needsRotation(now = unixNow()) {
    const created = this.spkCreated.get(this.curSpk) ?? 0;
    return now - created > SPK_ROTATE_DAYS * DAY;
  }

  prune(days = SPK_KEEP_DAYS, now = unixNow()) {
    const cutoff = now - days * DAY;
    let removed = 0;
    for (const [id, created] of [...this.spkCreated]) {
      if (id === this.curSpk || !(created < cutoff)) continue;
      this.spks.delete(id);
      this.spkCreated.delete(id);
      removed++;
    }
    return removed;
  }

  newOpks(n) {
    const out = [];
    for (let i = 0; i < n; i++) {
      const id = this.nextOpk++;
      const secret = randomBytes(32);
      this.opks.set(id, secret);
      out.push({ id, pub: b64encode(x25519Public(secret)) });
    }
    return out;
  }

  toDict() {
    const keys = (m) => Object.fromEntries([...m].map(([id, k]) => [String(id), b64encode(k)]));
    return {
      sign: b64encode(this.signKey),
      spks: keys(this.spks),
      spk_created: Object.fromEntries([...this.spkCreated].map(([id, t]) => [String(id), t])),
      cur_spk: this.curSpk,
      opks: keys(this.opks),
      next_opk: this.nextOpk,
    };
  }

  static fromDict(d) {
    for (const field of ['spks', 'spk_created', 'opks']) {
      if (d?.[field] === null || typeof d?.[field] !== 'object') {
        throw new Error(`запись ключей без поля ${field}`);
      }
    }
    const keys = (o) => new Map(Object.entries(o).map(([id, k]) => [Number(id), b64decode(k)]));
    return new Identity({
      signKey: b64decode(d.sign),
      spks: keys(d.spks),
      spkCreated: new Map(Object.entries(d.spk_created).map(([id, t]) => [Number(id), Number(t)])),
      curSpk: Number(d.cur_spk),
      opks: keys(d.opks),
      nextOpk: Number(d.next_opk),
    });
  }
}

export function verifySpk(signPubB64, spk) {
  let ok = false;
  try {
    ok = verifySignature(b64decode(spk.sig), spkSignedBytes(spk.id, b64decode(spk.pub)), b64decode(signPubB64));
  } catch {
    // Undecodable key material is as good as a wrong signature.
  }
  if (!ok) throw new SignatureError('подпись prekey не сошлась');
}

export function safetyNumber(signPubB64) {
  const hex = toHex(sha256(b64decode(signPubB64))).slice(0, 40);
  return hex.match(/.{5}/g).join(' ').toUpperCase();
}
