// A messenger account written on node's own crypto and a plain framed connection, with none of
// the client's code: it signs up, logs in, looks keys up, seals what it sends and opens what it
// is pushed, so what the engine speaks is checked against an independent implementation.
import crypto from 'node:crypto';
import { FramedClient } from '../devserver/server.js';
import {
  b64, ed25519Public, ed25519Sign, openEnvelope, sealEnvelope, signedPrekey, x25519Public,
} from '../../web/test/support/node_crypto.js';

export class NodePeer {
  constructor(name) {
    this.name = name;
    this.signSeed = crypto.randomBytes(32);
    this.signPub = ed25519Public(this.signSeed);
    this.spks = new Map([[1, crypto.randomBytes(32)]]);
    this.opks = new Map();
    this.nextOpk = 1;
    this.conn = null;
  }

  spk(id = 1) {
    return signedPrekey(this.signSeed, id, this.spks.get(id));
  }

  newOpks(n) {
    return Array.from({ length: n }, () => {
      const id = this.nextOpk++;
      this.opks.set(id, crypto.randomBytes(32));
      return { id, pub: b64(x25519Public(this.opks.get(id))) };
    });
  }

  async register(port) {
    const c = await FramedClient.open({ port });
    try {
      const reply = await c.request({ t: 'register', user: this.name, invite: '', sign_pub: b64(this.signPub), spk: this.spk() });
      if (reply?.t !== 'registered') throw new Error(`register ${this.name}: ${JSON.stringify(reply)}`);
    } finally {
      c.destroy();
    }
  }

  // Logs in and uploads `opks` one-time prekeys; pushes then wait in `this.conn`.
  async login(port, opks = 5) {
    const c = await FramedClient.open({ port });
    const challenge = await c.request({ t: 'hello', user: this.name, dev: { id: '0'.repeat(24), os: 'node', name: 'peer', ver: '10.46' } });
    const signed = Buffer.concat([Buffer.from('vusk-auth|'), Buffer.from(challenge.nonce, 'base64')]);
    const ok = await c.request({ auth: 1, sig: b64(ed25519Sign(this.signSeed, signed)) });
    if (ok?.t !== 'ok') throw new Error(`login ${this.name}: ${JSON.stringify(ok)}`);
    this.conn = c;
    if (opks > 0) await this.call({ t: 'upload_opks', opks: this.newOpks(opks) });
    return ok;
  }

  // One request; pushes that come first are kept for `nextPush`.
  async call(msg) {
    this.conn.send(msg);
    for (;;) {
      const m = await this.conn.next(15000);
      if (m === null) throw new Error('disconnected');
      if (m.t === 'msg' || m.t === 'eph') (this.pushes ??= []).push(m);
      else return m;
    }
  }

  async nextPush(ms = 15000) {
    if (this.pushes?.length) return this.pushes.shift();
    return this.conn.next(ms);
  }

  // Seals `payload` for `to` whose keys are {spk}; the one-time prekey is `opk` or null.
  seal(to, spk, opk, payload, ts = Math.floor(Date.now() / 1000)) {
    return sealEnvelope({ signSeed: this.signSeed, from: this.name, to, spk, opk, payloadText: JSON.stringify(payload), ts }).envelope;
  }

  // Looks `to` up, takes a one-time prekey when `withOpk`, seals and sends.
  async send(to, payload, { withOpk = true, ts } = {}) {
    const keys = await this.call({ t: 'lookup', user: to });
    if (keys.t !== 'keys') throw new Error(`lookup ${to}: ${JSON.stringify(keys)}`);
    const opk = withOpk ? (await this.call({ t: 'opk', user: to })).opk : null;
    const env = this.seal(to, keys.spk, opk, payload, ts);
    const reply = await this.call({ t: 'send', to, env });
    if (reply.t === 'error') throw new Error(`send ${to}: ${reply.code}`);
    return { keys, opk, env };
  }

  // Opens a pushed message whose sender signs with `senderPubB64`, and acknowledges it.
  open(push, senderPubB64) {
    const content = openEnvelope({
      me: this.name, spks: this.spks, opks: this.opks, envelope: push.env, senderPub: Buffer.from(senderPubB64, 'base64'),
    });
    this.conn.send({ t: 'ack', id: push.id });
    return content;
  }

  close() {
    this.conn?.destroy();
    this.conn = null;
  }
}
