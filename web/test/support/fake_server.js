// The server side of the request channel for engine tests: peers with real identities, a one-time
// prekey handed out per "opk" request, and every sent envelope kept for its recipient to open.
import './build_defines.js';
import { AccountEngine } from '../../src/app/account_engine.js';
import { openEnvelope } from '../../src/core/envelope.js';
import { ServerError } from '../../src/core/errors.js';
import { Identity } from '../../src/core/identity.js';
import { memoryPlatform } from './memory_platform.js';

export class FakeServer {
  constructor(names) {
    this.peers = new Map(names.map((n) => [n, Identity.generate()]));
    this.requests = [];
    this.sent = [];
    this.down = new Set(); // recipients whose exchanges fail as if the connection dropped
    this.answer = null; // a reply that replaces the next lookup's answer
  }

  async handle(msg) {
    this.requests.push(msg);
    if (this.down.has(msg.user ?? msg.to)) throw new ServerError('disconnected');
    if (msg.t === 'lookup') return this.lookup(msg.user);
    const peer = this.peers.get(msg.user ?? msg.to);
    if (!peer) throw new ServerError('unknown_user');
    if (msg.t === 'opk') return { opk: peer.newOpks(1)[0] };
    if (msg.t === 'send') {
      this.sent.push({ to: msg.to, env: msg.env });
      return { t: 'ok' };
    }
    throw new Error(`unexpected request ${msg.t}`);
  }

  lookup(user) {
    if (this.answer) {
      const a = this.answer;
      this.answer = null;
      return a;
    }
    const peer = this.peers.get(user);
    if (!peer) throw new ServerError('unknown_user');
    return { t: 'keys', user, sign_pub: peer.signPubB64(), spk: peer.spkPublic() };
  }

  // What each recipient reads, opened once (opening uses up the one-time prekey) with the
  // recipient's own identity and the sender's real key.
  opened(sender, senderPub) {
    return this.sent.map((entry) => {
      const { to, env } = entry;
      entry.read ??= { to, ...openEnvelope(this.peers.get(to), to, env, (n) => (n === sender ? senderPub : undefined)) };
      return entry.read;
    });
  }

  kinds() {
    return this.requests.map((m) => `${m.t} ${m.user ?? m.to}`);
  }
}


// An engine of `me` whose request channel is a FakeServer of `names`, on a connection that keeps
// what is written straight to it (acknowledgements, notices).
export async function engineOnFakeServer(me, names, platform = memoryPlatform()) {
  const seen = { events: [], warnings: [], logs: [], written: [] };
  const engine = await AccountEngine.open(platform, me, me, undefined, {
    onEvent: (e) => seen.events.push(e),
    onWarning: (w) => seen.warnings.push(w),
    log: (line) => seen.logs.push(line),
  });
  const server = new FakeServer(names);
  engine.conn = {
    closed: false,
    close() {
      this.closed = true;
    },
    send: async (m) => seen.written.push(m),
  };
  engine.alive = () => engine.conn !== null && !engine.conn.closed;
  engine.request = (msg) => server.handle(msg);
  return { platform, engine, server, ...seen };
}
