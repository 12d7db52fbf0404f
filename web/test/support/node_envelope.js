// The end-to-end envelope and the signed prekey built with node's own crypto alone, the way an
// independent peer would build and open them.
import crypto from 'node:crypto';
import { b64, chachaOpen, chachaSeal, ed25519Public, ed25519Sign, ed25519Verify, x25519, x25519Public } from './node_crypto.js';

const KEY_INFO = 'vusk-office-v1|';

const spkSigned = (id, pub) => Buffer.concat([Buffer.from(`spk|${id}|`), pub]);

export function signedPrekey(signSeed, id, secret) {
  const pub = x25519Public(secret);
  return { id, pub: b64(pub), sig: b64(ed25519Sign(signSeed, spkSigned(id, pub))) };
}

function envelopeKey(shared, ephPub, spkPub, opkPub) {
  const info = Buffer.concat([Buffer.from(KEY_INFO), ephPub, spkPub, ...(opkPub ? [opkPub] : [])]);
  return { info, key: Buffer.from(crypto.hkdfSync('sha256', shared, Buffer.alloc(0), info, 32)) };
}

const aadOf = (to, spkId, opkId) => `${to}|${spkId}|${opkId ?? 0}`;
const signedOf = (to, ephPub, ts, canonical) => Buffer.concat([Buffer.from(`msg|${to}|`), ephPub, Buffer.from(`|${ts}|${canonical}`)]);

// `spk` and `opk` are the recipient's public prekeys ({id, pub} in base64; `opk` may be null);
// the payload goes in as `payloadText` and is signed over `canonical`.
export function sealWithNode({ signSeed, from, to, spk, opk, eph, nonce, ts, payloadText, canonical }) {
  const ephPub = x25519Public(eph);
  const spkPub = Buffer.from(spk.pub, 'base64');
  const opkPub = opk ? Buffer.from(opk.pub, 'base64') : null;
  const shared = Buffer.concat([x25519(eph, spkPub), ...(opkPub ? [x25519(eph, opkPub)] : [])]);
  const { info, key } = envelopeKey(shared, ephPub, spkPub, opkPub);
  const aad = aadOf(to, spk.id, opk ? opk.id : null);
  const signed = signedOf(to, ephPub, ts, canonical);
  const sig = ed25519Sign(signSeed, signed);
  const content = `{"from":${JSON.stringify(from)},"ts":${ts},"p":${payloadText},"sig":"${b64(sig)}"}`;
  const ct = chachaSeal(key, nonce, Buffer.from(aad), Buffer.from(content, 'utf8'));
  const envelope = { eph: b64(ephPub), spk: spk.id, opk: opk ? opk.id : null, nonce: b64(nonce), ct: b64(ct) };
  return { envelope, shared, key, aad, signed, info };
}

// Opens an envelope to `me` with the recipient's secrets; fails unless the sender's signature
// over the payload's canonical text holds.
export function openWithNode({ me, spkSecret, opkSecret, envelope, senderPub }) {
  const ephPub = Buffer.from(envelope.eph, 'base64');
  const spkPub = x25519Public(spkSecret);
  const opkPub = opkSecret ? x25519Public(opkSecret) : null;
  const shared = Buffer.concat([x25519(spkSecret, ephPub), ...(opkSecret ? [x25519(opkSecret, ephPub)] : [])]);
  const { key } = envelopeKey(shared, ephPub, spkPub, opkPub);
  const aad = aadOf(me, envelope.spk, envelope.opk);
  const plain = chachaOpen(key, Buffer.from(envelope.nonce, 'base64'), Buffer.from(aad), Buffer.from(envelope.ct, 'base64'));
  const content = JSON.parse(plain.toString('utf8'));
  const signed = signedOf(me, ephPub, content.ts, canonicalText(content.p));
  if (!ed25519Verify(Buffer.from(senderPub, 'base64'), signed, Buffer.from(content.sig, 'base64'))) {
    throw new Error('the signature does not hold');
  }
  return { from: content.from, ts: content.ts, p: content.p };
}

const codePoints = (s) => Array.from(s, (c) => c.codePointAt(0));
function byCodePoint(a, b) {
  const x = codePoints(a);
  const y = codePoints(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

// The canonical text of the payloads such a peer exchanges: texts, safe integers, true, false,
// null, lists and records with keys in code point order. Anything else it does not write.
export function canonicalText(v) {
  if (v === null || typeof v === 'boolean' || typeof v === 'string') return JSON.stringify(v);
  if (Number.isSafeInteger(v)) return String(v);
  if (Array.isArray(v)) return `[${v.map(canonicalText).join(',')}]`;
  if (typeof v === 'object') {
    const keys = Object.keys(v).sort(byCodePoint);
    return `{${keys.map((k) => `${JSON.stringify(k)}:${canonicalText(v[k])}`).join(',')}}`;
  }
  throw new Error(`no canonical text for ${typeof v}`);
}

// An account on node's crypto alone, speaking to the messenger as any other client would. It
// answers the fake server's lookups like an identity: signing key, signed prekey, one-time prekeys.
export class NodePeer {
  constructor(name) {
    this.name = name;
    this.sign = crypto.randomBytes(32);
    this.spk = { id: 1, secret: crypto.randomBytes(32) };
    this.opks = new Map();
    this.nextOpk = 1;
  }

  signPubB64() {
    return b64(ed25519Public(this.sign));
  }

  spkPublic() {
    return signedPrekey(this.sign, this.spk.id, this.spk.secret);
  }

  newOpks(n) {
    return Array.from({ length: n }, () => {
      const id = this.nextOpk++;
      const secret = crypto.randomBytes(32);
      this.opks.set(id, secret);
      return { id, pub: b64(x25519Public(secret)) };
    });
  }

  // A one-time prekey opens one envelope only.
  open(envelope, senderPub) {
    if (envelope.spk !== this.spk.id) throw new Error('sealed to another signed prekey');
    const opkSecret = envelope.opk === null ? null : this.opks.get(envelope.opk);
    if (opkSecret === undefined) throw new Error('one-time prekey unknown or used');
    const opened = openWithNode({ me: this.name, spkSecret: this.spk.secret, opkSecret, envelope, senderPub });
    this.opks.delete(envelope.opk);
    return opened;
  }

  seal(to, spk, opk, payload, ts) {
    return sealWithNode({
      signSeed: this.sign, from: this.name, to, spk, opk, ts,
      eph: crypto.randomBytes(32), nonce: crypto.randomBytes(12),
      payloadText: JSON.stringify(payload), canonical: canonicalText(payload),
    }).envelope;
  }
}
