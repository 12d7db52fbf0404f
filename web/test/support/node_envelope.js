// An account on node's crypto alone, speaking to the messenger as any other client would. It
// answers the fake server's lookups like an identity: signing key, signed prekey, one-time prekeys.
import crypto from 'node:crypto';
import { b64, ed25519Public, openEnvelope, sealEnvelope, signedPrekey, x25519Public } from './node_crypto.js';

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
    const spks = new Map([[this.spk.id, this.spk.secret]]);
    const content = openEnvelope({ me: this.name, spks, opks: this.opks, envelope, senderPub: Buffer.from(senderPub, 'base64') });
    this.opks.delete(envelope.opk);
    return { from: content.from, ts: content.ts, p: content.p };
  }

  seal(to, spk, opk, payload, ts) {
    return sealEnvelope({ signSeed: this.sign, from: this.name, to, spk, opk, ts, payloadText: JSON.stringify(payload) }).envelope;
  }
}
