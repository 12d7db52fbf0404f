// Test helpers that speak to a running development server from outside, over real TLS:
// frames, connections, identities, account set-up and the control port.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after } from 'node:test';
import { FramedClient, controlAt, encodeFrame, readToken, spawnServer } from './server.js';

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
  const server = await spawnServer({ bin, data });
  after(() => { server.child.kill(); fs.rmSync(data, { recursive: true, force: true }); });
  pointAt(server);
  return server;
}

// Points every helper at another running server: {port, controlPort, fingerprint, token}.
export function pointAt(server) {
  PORT = server.port;
  CONTROL_PORT = server.controlPort;
  FINGERPRINT = server.fingerprint;
  TOKEN = server.token;
}

// Every connection a test opened is closed when its file ends, so no socket keeps node waiting.
const opened = new Set();
after(() => { for (const c of opened) c.destroy(); });

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export { encodeFrame };

// A framed TLS connection to the server the helpers speak to, closed when the file ends.
export class Conn extends FramedClient {
  static open({ maxVersion = 'TLSv1.3' } = {}) {
    return super.open({ port: PORT, maxVersion });
  }

  constructor(sock) {
    super(sock);
    opened.add(this);
  }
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

export const control = (op, args = {}) => controlAt({ controlPort: CONTROL_PORT, token: TOKEN }, op, args);

export const env = (n = 1) => ({ eph: x25519Pub(), spk: 1, opk: null, nonce: crypto.randomBytes(24).toString('base64'), ct: crypto.randomBytes(40 + n).toString('base64') });
