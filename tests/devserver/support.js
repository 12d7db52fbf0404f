// Test helpers that speak to a running development server from outside, over real TLS:
// frames, connections, identities, account set-up and the control port.
import tls from 'node:tls';
import net from 'node:net';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { after } from 'node:test';

const readToken = (data) => fs.readFileSync(path.join(data, 'control.token'), 'utf8').trim();

// The server every helper speaks to: the one the test level started, or one of the file's own.
export let PORT = Number(process.env.DEVSERVER_PORT);
export let CONTROL_PORT = Number(process.env.DEVSERVER_CONTROL_PORT);
export let FINGERPRINT = process.env.DEVSERVER_FP;
let TOKEN = process.env.DEVSERVER_DATA ? readToken(process.env.DEVSERVER_DATA) : '';
if (!PORT || !CONTROL_PORT || !TOKEN) throw new Error('DEVSERVER_PORT, DEVSERVER_CONTROL_PORT and DEVSERVER_DATA must be set');

// Starts a server of this test file's own, with a data folder (and so a database file) of its
// own, and points every helper at it. It is stopped when the file ends.
export async function startOwnServer() {
  const bin = process.env.DEVSERVER_BIN;
  if (!bin) throw new Error('DEVSERVER_BIN must be set');
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-devserver-own.'));
  const child = spawn(path.resolve(bin), ['--port', '0', '--control-port', '0', '--data', data, '--idle', '60'],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  const server = { child, data, db: path.join(data, 'state.sqlite3'), stderr: '', exited: false };
  child.stderr.on('data', (d) => { server.stderr += d; });
  child.once('exit', () => { server.exited = true; });
  after(() => { child.kill(); fs.rmSync(data, { recursive: true, force: true }); });
  const lines = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (/^fingerprint [0-9a-f]{64}$/m.test(out)) resolve(out);
    });
    child.once('exit', (code) => reject(new Error(`the server exited (${code}): ${server.stderr}`)));
  });
  PORT = Number(/^listening 127\.0\.0\.1:(\d+)$/m.exec(lines)[1]);
  CONTROL_PORT = Number(/^control 127\.0\.0\.1:(\d+)$/m.exec(lines)[1]);
  FINGERPRINT = /^fingerprint ([0-9a-f]{64})$/m.exec(lines)[1];
  TOKEN = readToken(data);
  return server;
}

// Every connection a test opened is closed when its file ends, so no socket keeps node waiting.
const opened = new Set();
after(() => { for (const c of opened) c.destroy(); });

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function encodeFrame(msg) {
  const body = Buffer.isBuffer(msg) ? msg : Buffer.from(typeof msg === 'string' ? msg : JSON.stringify(msg));
  const head = Buffer.alloc(4);
  head.writeUInt32BE(body.length);
  return Buffer.concat([head, body]);
}

// A framed TLS connection; `next()` yields received messages in order. Each message carries
// the index of the network read it completed in (`chunk`), to tell coalesced frames apart.
export class Conn {
  static open({ maxVersion = 'TLSv1.3' } = {}) {
    return new Promise((resolve, reject) => {
      const sock = tls.connect({ host: '127.0.0.1', port: PORT, rejectUnauthorized: false, maxVersion });
      sock.once('secureConnect', () => resolve(new Conn(sock)));
      sock.once('error', reject);
    });
  }

  constructor(sock) {
    this.sock = sock;
    opened.add(this);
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
        if (n > 1048576) throw new Error('server frame over 1 MiB');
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
    await sleep(ms);
    return this.queue.length === 0;
  }
  end() { this.sock.end(); return this.closed; }
  destroy() { this.sock.destroy(); }
}

export async function oneShot(msg) {
  const c = await Conn.open();
  try { return await c.request(msg); } finally { c.destroy(); }
}

const rawPub = (key) => key.export({ format: 'der', type: 'spki' }).subarray(-32);

export class Identity {
  constructor() {
    const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
    this.priv = privateKey;
    this.signPub = rawPub(publicKey).toString('base64');
  }
  sign(bytes) { return crypto.sign(null, bytes, this.priv); }
  spk(id = 1) {
    const pub = rawPub(crypto.generateKeyPairSync('x25519').publicKey);
    const sig = this.sign(Buffer.concat([Buffer.from(`spk|${id}|`), pub]));
    return { id, pub: pub.toString('base64'), sig: sig.toString('base64') };
  }
  proof(nonceB64) {
    return { auth: 1, sig: this.sign(Buffer.concat([Buffer.from('vusk-auth|'), Buffer.from(nonceB64, 'base64')])).toString('base64') };
  }
}

export const x25519Pub = () => rawPub(crypto.generateKeyPairSync('x25519').publicKey).toString('base64');
export function opks(from, count) {
  return Array.from({ length: count }, (_, i) => ({ id: from + i, pub: x25519Pub() }));
}

let counter = 0;
export function uniqueName(prefix = 'u') {
  counter += 1;
  return `${prefix}${counter}_${crypto.randomBytes(4).toString('hex')}`;
}

export async function register(user, id = new Identity(), extra = {}) {
  const reply = await oneShot({ t: 'register', user, invite: '', sign_pub: id.signPub, spk: id.spk(1), ...extra });
  return reply;
}

export async function login(user, id, dev = { id: 'a1b2c3d4e5f6a1b2c3d4e5f6', os: 'Linux', name: 'test', ver: '10.46' }) {
  const conn = await Conn.open();
  const challenge = await conn.request({ t: 'hello', user, dev });
  if (challenge.t !== 'challenge') { conn.destroy(); return { conn: null, reply: challenge }; }
  const reply = await conn.request(id.proof(challenge.nonce));
  if (reply.t !== 'ok') { conn.destroy(); return { conn: null, reply }; }
  return { conn, reply };
}

// A registered and logged-in account.
export async function account(prefix = 'a') {
  const name = uniqueName(prefix);
  const id = new Identity();
  const r = await register(name, id);
  if (r.t !== 'registered') throw new Error(`register ${name}: ${JSON.stringify(r)}`);
  const { conn, reply } = await login(name, id);
  if (!conn) throw new Error(`login ${name}: ${JSON.stringify(reply)}`);
  return { name, id, conn };
}

// The control port's token, for tests that write their own lines to it.
export const controlToken = () => TOKEN;

export function control(op, args = {}) {
  return new Promise((resolve, reject) => {
    const sock = net.connect({ host: '127.0.0.1', port: CONTROL_PORT });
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
    sock.write(`${JSON.stringify({ token: TOKEN, op, ...args })}\n`);
  });
}

export const env = (n = 1) => ({ eph: x25519Pub(), spk: 1, opk: null, nonce: crypto.randomBytes(24).toString('base64'), ct: crypto.randomBytes(40 + n).toString('base64') });
