// The development server from outside, without any test runner: starting it, its control port
// and a framed TLS client. The conformance helpers, the integration tests and the benchmarks
// all speak to it through these.
import tls from 'node:tls';
import net from 'node:net';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';

const FRAME_LIMIT = 1048576;
const START_MS = 20_000;

export const readToken = (data) => fs.readFileSync(path.join(data, 'control.token'), 'utf8').trim();

// Starts the server on `data` (and `db`, by default the file in it); `port` and `controlPort`
// 0 pick free ones. Resolves once it accepts connections, with {child, port, controlPort,
// fingerprint, token, data, db, stderr, exited, stopped}.
export function spawnServer({ bin, data, db, port = 0, controlPort = 0, idle = 60 }) {
  const args = ['--port', String(port), '--control-port', String(controlPort), '--data', data, '--idle', String(idle)];
  if (db) args.push('--db', db);
  const child = spawn(path.resolve(bin), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const server = { child, data, db: db ?? path.join(data, 'state.sqlite3'), stderr: '', exited: false };
  server.stopped = new Promise((resolve) => child.once('exit', () => { server.exited = true; resolve(); }));
  child.stderr.on('data', (d) => { server.stderr += d; });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('the server did not start in time')); }, START_MS);
    child.stdout.on('data', (d) => {
      out += d;
      if (!/^fingerprint [0-9a-f]{64}$/m.test(out)) return;
      clearTimeout(timer);
      server.port = Number(/^listening 127\.0\.0\.1:(\d+)$/m.exec(out)[1]);
      server.controlPort = Number(/^control 127\.0\.0\.1:(\d+)$/m.exec(out)[1]);
      server.fingerprint = /^fingerprint ([0-9a-f]{64})$/m.exec(out)[1];
      server.token = readToken(data);
      resolve(server);
    });
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`the server exited (${code}): ${server.stderr}`)); });
  });
}

// One control request to {controlPort, token}; resolves with the reply, fails with its error.
export function controlAt({ controlPort, token }, op, args = {}) {
  return new Promise((resolve, reject) => {
    const sock = net.connect({ host: '127.0.0.1', port: controlPort });
    let data = '';
    sock.on('data', (d) => {
      data += d;
      const nl = data.indexOf('\n');
      if (nl < 0) return;
      sock.destroy();
      const reply = JSON.parse(data.slice(0, nl));
      if (reply.ok) resolve(reply);
      else reject(new Error(`control ${op}: ${reply.error}`));
    });
    sock.on('error', reject);
    sock.on('close', () => reject(new Error(`control ${op}: closed without a reply`)));
    sock.write(`${JSON.stringify({ token, op, ...args })}\n`);
  });
}

export function encodeFrame(msg) {
  const body = Buffer.isBuffer(msg) ? msg : Buffer.from(typeof msg === 'string' ? msg : JSON.stringify(msg));
  const head = Buffer.alloc(4);
  head.writeUInt32BE(body.length);
  return Buffer.concat([head, body]);
}

// A framed TLS connection; `next()` yields received messages in order. Each message carries
// the index of the network read it completed in (`chunk`), to tell coalesced frames apart.
export class FramedClient {
  static open({ port, maxVersion = 'TLSv1.3' }) {
    return new Promise((resolve, reject) => {
      const sock = tls.connect({ host: '127.0.0.1', port, rejectUnauthorized: false, maxVersion });
      sock.once('secureConnect', () => resolve(new this(sock)));
      sock.once('error', reject);
    });
  }

  constructor(sock) {
    this.sock = sock;
    this.buf = Buffer.alloc(0);
    this.queue = [];
    this.waiters = [];
    this.chunks = 0;
    this.isClosed = false;
    this.closed = new Promise((resolve) => sock.once('close', () => { this.isClosed = true; resolve(); this.flush(); }));
    sock.on('error', () => {});
    sock.on('data', (d) => {
      this.chunks += 1;
      this.buf = Buffer.concat([this.buf, d]);
      while (this.buf.length >= 4) {
        const n = this.buf.readUInt32BE(0);
        if (n > FRAME_LIMIT) throw new Error('server frame over 1 MiB');
        if (this.buf.length < 4 + n) break;
        const msg = JSON.parse(this.buf.subarray(4, 4 + n).toString('utf8'));
        Object.defineProperty(msg, 'chunk', { value: this.chunks, enumerable: false });
        this.buf = this.buf.subarray(4 + n);
        this.queue.push(msg);
      }
      this.flush();
    });
  }

  get fingerprint() {
    return crypto.createHash('sha256').update(this.sock.getPeerCertificate(true).raw).digest('hex');
  }

  flush() {
    while (this.waiters.length && (this.queue.length || this.isClosed)) {
      const w = this.waiters.shift();
      clearTimeout(w.timer);
      if (this.queue.length) w.resolve(this.queue.shift());
      else w.resolve(null);  // closed: null
    }
  }

  next(ms = 5000) {
    return new Promise((resolve, reject) => {
      const w = { resolve, timer: setTimeout(() => { this.waiters.splice(this.waiters.indexOf(w), 1); reject(new Error('timeout')); }, ms) };
      this.waiters.push(w);
      this.flush();
    });
  }

  send(msg) { this.sock.write(encodeFrame(msg)); }
  sendRaw(bytes) { this.sock.write(bytes); }
  async request(msg, ms) { this.send(msg); return this.next(ms); }
  // Several messages in one write, then one reply each, as the client's batches do.
  async batch(msgs, ms) {
    this.sock.write(Buffer.concat(msgs.map(encodeFrame)));
    const out = [];
    for (let i = 0; i < msgs.length; i += 1) out.push(await this.next(ms));
    return out;
  }
  // Nothing arrives within `ms`.
  async silent(ms = 300) {
    await new Promise((r) => setTimeout(r, ms));
    return this.queue.length === 0;
  }
  end() { this.sock.end(); return this.closed; }
  destroy() { this.sock.destroy(); }
}
