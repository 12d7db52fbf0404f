// The engine's side of its server connection: the pinned connection, sign-up and reset, the
// login handshake, key upkeep, the liveness test, reconnecting and the request channel through
// which every other operation talks to the server one exchange at a time.
import { AsyncQueue } from '../core/async_queue.js';
import { b64decode, b64encode, randomBytes, toHex } from '../core/bytes.js';
import { PinMismatch, ServerError, pinMismatchText } from '../core/errors.js';
import { FramedConnection } from '../core/framed_connection.js';
import { OPK_LOW_MARK, OPK_TARGET } from '../core/identity.js';
import { Liveness, Timeout } from '../core/limits.js';
import { oneLine } from '../core/log_text.js';
import { certFingerprint, normalizeFingerprint } from '../core/pinned.js';
import * as protocol from '../core/protocol.js';

export const STALE_REPLIES_LOG = 'выброшены опоздавшие ответы сервера: ';
const DEV_ID_BYTES = 12;

// The server's code of an unexpected reply; it ends up in log lines, so it stays on one line.
const serverErrorOf = (reply) => new ServerError(oneLine(protocol.codeOf(reply)));

// The number of one-time prekeys the server says are left. Anything but a count (a negative, a
// fraction, a text) reads as none left: the worst it can cause is a full batch of new keys.
export function opksLeft(value) {
  return Number.isSafeInteger(value) && value > 0 ? value : 0;
}

// One handshake step: send, then exactly one reply of the wanted type.
async function handshake(conn, message, want) {
  await conn.send(message);
  let reply;
  try {
    reply = await conn.recv(Timeout.handshake);
  } catch {
    throw new ServerError('timeout');
  }
  if (reply?.t !== want) throw serverErrorOf(reply);
  return reply;
}

// The next frame of the reply queue; a server that does not answer in time is dropped.
async function nextReply(engine, conn, timeout) {
  let reply;
  try {
    reply = await conn.recv(timeout);
  } catch {
    conn.close();
    throw new ServerError('timeout');
  }
  engine.lastRx = Date.now();
  return reply;
}

async function sendOrDrop(conn, message) {
  try {
    await (Array.isArray(message) ? conn.sendMany(message) : conn.send(message));
  } catch {
    conn.close();
    throw new ServerError('disconnected');
  }
}

// The greeting and the proof of the identity key. Pushes are taken from the moment the proof
// leaves: the server may send one in the same chunk as its "ok".
async function greet(engine, conn) {
  engine.settings.dev_id ??= toHex(randomBytes(DEV_ID_BYTES));
  const device = { id: engine.settings.dev_id, os: engine.device?.os, name: engine.device?.name };
  const challenge = await handshake(conn, protocol.hello(engine.name, device), 'challenge');
  const signature = engine.identity.sign(protocol.proofBytes(b64decode(challenge.nonce)));
  conn.onFrame = (frame) => takePush(engine, frame);
  return handshake(conn, protocol.proof(b64encode(signature)), 'ok');
}

// Typing and support notices are handled at once, messages wait for the worker; the rest are
// replies.
function takePush(engine, frame) {
  if (frame?.t === 'eph') {
    engine.onEph(frame);
    return true;
  }
  if (frame?.t === 'msg') {
    engine.incoming.put(frame);
    return true;
  }
  return false;
}

// Exchanges run one after another in the order asked for, each on the connection current when
// its turn comes; a failed one does not stop those behind it.
function inTurn(engine, exchange) {
  engine.pending++;
  const turn = engine.lockP.then(async () => {
    try {
      const conn = engine.conn;
      if (!conn || conn.closed) throw new ServerError('disconnected');
      engine.lastRx = Math.max(engine.lastRx, Date.now() - Liveness.startGrace);
      return await exchange(conn);
    } finally {
      engine.pending--;
    }
  });
  engine.lockP = turn.catch(() => {});
  return turn;
}

export const connectionMethods = {
  // `fingerprint` is the configured text, or true when none is configured: then the pin
  // remembered for this address decides, and without one the first certificate is trusted.
  async open(host, port, fingerprint) {
    const address = `${host}:${port}`;
    const configured = typeof fingerprint === 'string' ? normalizeFingerprint(fingerprint) : '';
    const expected = configured || (this.serverPins[address] ?? '');
    const raw = await this.platform.net.connect(host, port, true);
    const conn = new FramedConnection(raw);
    const cert = raw.peerCert();
    const actual = cert?.length ? certFingerprint(cert) : '';
    if (!actual || (expected && expected !== actual)) {
      conn.close();
      throw new PinMismatch(pinMismatchText(actual));
    }
    if (this.serverPins[address] !== actual) {
      this.serverPins[address] = actual;
      try {
        await this.save();
      } catch (e) {
        conn.close();
        throw e;
      }
    }
    return conn;
  },

  // options: {} signs up with an invite, {email, code} with an e-mail code, {reset} resets the
  // account with a support code. The one-time prekeys follow at the first login.
  async register(host, port, invite, fingerprint, options = {}) {
    const conn = await this.open(host, port, fingerprint);
    try {
      const signPub = this.identity.signPubB64();
      const spk = this.identity.spkPublic();
      const message = options.reset != null
        ? protocol.reset(this.name, options.reset, signPub, spk)
        : protocol.register(this.name, invite ?? '', signPub, spk, options.email ?? '', options.code ?? '');
      await handshake(conn, message, 'registered');
    } finally {
      conn.close();
    }
  },

  async login(host, port, fingerprint) {
    const attempt = ++this.logins;
    const conn = await this.open(host, port, fingerprint);
    let ok;
    try {
      ok = await greet(this, conn);
    } catch (e) {
      conn.close();
      throw e;
    }
    // A newer login began while this one waited, or this one was given up: the connection is
    // not this login's to set.
    if (attempt !== this.logins) {
      conn.close();
      throw new ServerError('disconnected');
    }
    // A login that finished late must not leave an earlier one's connection open beside it.
    if (this.conn && this.conn !== conn) this.conn.close();
    this.conn = conn;
    this.startWorker();
    try {
      await this.maintain(ok.opk_left);
      await this.pruneHistory();
    } catch (e) {
      // A half-logged-in engine would go on acknowledging pushes and saving; nothing of it stays.
      this.close();
      throw e;
    }
    this.offline = false;
    try {
      await this.flushOutbox();
    } catch {
      // What could not go now stays in the outbox for the next login.
    }
    // Given up after it took the connection: it keeps none once it ends.
    if (attempt !== this.logins) {
      if (this.conn === conn) this.close();
      throw new ServerError('disconnected');
    }
  },

  // New secrets are on disk before their public halves reach the server.
  async maintain(left) {
    const count = opksLeft(left);
    if (count < OPK_LOW_MARK) {
      const opks = this.identity.newOpks(OPK_TARGET - count);
      await this.save();
      await this.request(protocol.uploadOpks(opks));
    }
    if (this.identity.needsRotation()) {
      const spk = this.identity.rotateSpk();
      await this.save();
      await this.request(protocol.setSpk(spk));
    }
    if (this.identity.prune() > 0) await this.save();
  },

  alive() {
    return this.conn !== null && !this.conn.closed;
  },

  // Never fails. A request that loses the race still runs to its end in the channel.
  async ping(timeout = Timeout.ping) {
    const idle = Date.now() - this.lastRx;
    if (idle < Liveness.quiet || (this.pending > 0 && idle < Liveness.busyQuiet)) return true;
    const answered = this.request(protocol.ping()).then(() => true, () => false);
    let timer = null;
    const expired = new Promise((resolve) => {
      timer = setTimeout(() => resolve(false), timeout);
    });
    try {
      return await Promise.race([answered, expired]);
    } finally {
      clearTimeout(timer);
    }
  },

  async reconnect(host, port, fingerprint) {
    this.close();
    this.incoming = new AsyncQueue();
    return this.login(host, port, fingerprint);
  },

  request(message, timeout = Timeout.request) {
    return inTurn(this, async (conn) => {
      const stale = conn.stale();
      if (stale.length) this.log(STALE_REPLIES_LOG + stale.map((f) => oneLine(f?.t)).join(','));
      await sendOrDrop(conn, message);
      const reply = await nextReply(this, conn, timeout);
      if (protocol.isError(reply)) throw serverErrorOf(reply);
      return reply;
    });
  },

  // Written back to back, one reply read for each; the first error reply fails the batch, but
  // only once every reply is read, so none of them is left to be taken for a later answer.
  requestMany(messages, timeout = Timeout.batch) {
    return inTurn(this, async (conn) => {
      conn.stale();
      await sendOrDrop(conn, messages);
      const replies = [];
      let failure = null;
      for (let i = 0; i < messages.length; i++) {
        const reply = await nextReply(this, conn, timeout);
        if (protocol.isError(reply)) {
          failure ??= serverErrorOf(reply);
          // After the end of the connection no further reply can come.
          if (conn.closed) break;
        }
        replies.push(reply);
      }
      if (failure) throw failure;
      return replies;
    });
  },
};
