// The QR encoder and the updater. QR: `make` and `draw` time of the device-linking link and of
// the largest text (2,331 bytes), median of RUNS runs after warm-up. Updates: the controller's
// "upd_download" of a signed release over tools/devbridge's WebSocket (as a development page
// runs it: every piece through the account's connection, hashed and written with upd_write),
// against a raw TLS client fetching the same upd_get pieces from the same development server in
// the same run, and the ratio.
// Run: node bench/updates/run.mjs   (after a build; part of bench/run). MIB=32 sets the size.
import '../../web/test/support/build_defines.js';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { controlAt, readToken, spawnServer } from '../../tests/devserver/server.js';
import { NodePeer } from '../../tests/integration/peer.js';
import { draw, make } from '../../web/src/qr/encoder.js';
import { DevBridge } from '../../web/src/bridge/host_bridge.js';
import { Host } from '../../web/src/bridge/host.js';
import { Platform, routeNetEvents } from '../../web/src/bridge/platform.js';
import { AccountEngine } from '../../web/src/app/account_engine.js';
import { AppController } from '../../web/src/app/controller.js';
import { parseUpdateKey } from '../../web/src/app/updater.js';
import { pageSocketClass } from '../../web/test/support/page_socket.js';

const HOST = '127.0.0.1';
const MiB = 1_048_576;
const PIECE = 262_144;
const RUNS = Number(process.env.RUNS ?? 21);
const SIZE = Number(process.env.MIB ?? 32) * MiB;
const SERVER_BIN = process.env.DEVSERVER_BIN ?? 'build/tools/devserver/tolva-devserver';
const BRIDGE_BIN = process.env.DEVBRIDGE_BIN ?? 'build/tools/devbridge/tolva-devbridge';
const ORIGIN = 'http://127.0.0.1:9';
const PageSocket = pageSocketClass(ORIGIN);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// ---- QR ------------------------------------------------------------------------------------
const canvas = { width: 0, height: 0, getContext: () => ({ fillStyle: '', fillRect() {} }) };
// A device-linking link: scheme, a session id of 16 and an X25519 key of 44 characters.
const link = `ombrel://qr?s=${'A'.repeat(16)}&k=${crypto.randomBytes(32).toString('base64url')}`;
const largest = 'x'.repeat(2331);
console.log('qr text                 version  make ms  draw ms');
for (const [label, text] of [[`device link (${link.length} B)`, link], ['2,331 bytes', largest]]) {
  for (let i = 0; i < 3; i++) draw(canvas, text, 300);
  const makes = [];
  const draws = [];
  for (let i = 0; i < RUNS; i++) {
    let t0 = performance.now();
    make(text);
    makes.push(performance.now() - t0);
    t0 = performance.now();
    draw(canvas, text, 300);
    draws.push(performance.now() - t0);
  }
  const v = (make(text).length - 17) / 4;
  console.log(`${label.padEnd(23)} ${String(v).padEnd(8)} ${median(makes).toFixed(2).padEnd(8)} ${median(draws).toFixed(2)}`);
}

// ---- Updates -------------------------------------------------------------------------------
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-bench-updates.'));
const children = [];
process.on('exit', () => {
  for (const c of children) c.kill('SIGKILL');
  fs.rmSync(root, { recursive: true, force: true });
});

const freePort = () => new Promise((resolve) => {
  const s = net.createServer().listen(0, HOST, () => { const p = s.address().port; s.close(() => resolve(p)); });
});
const rate = (bytes, s) => bytes / MiB / s;

fs.mkdirSync(path.join(root, 'server'));
const server = await spawnServer({ bin: SERVER_BIN, data: path.join(root, 'server'), idle: 600 });
children.push(server.child);
const control = (op, args) => controlAt({ controlPort: server.controlPort, token: readToken(server.data) }, op, args);
// The key the server signs with, as a build would carry it.
const publisher = crypto.createPublicKey(crypto.createPrivateKey(fs.readFileSync(path.join(server.data, 'publisher.key'))));
const key = publisher.export({ format: 'der', type: 'spki' }).subarray(-32).toString('base64');

const home = path.join(root, 'home');
fs.mkdirSync(home);
const tokenFile = path.join(root, 'devbridge.token');
const bridgePort = await freePort();
const env = { ...process.env, HOME: home };
delete env.XDG_RUNTIME_DIR;
const bridge = spawn(path.resolve(BRIDGE_BIN), ['--origin', ORIGIN, '--port', String(bridgePort), '--token-file', tokenFile], { stdio: ['ignore', 'pipe', 'inherit'], env });
children.push(bridge);
await new Promise((resolve, reject) => {
  let out = '';
  bridge.stdout.on('data', (d) => { out += d; if (/listening/.test(out)) resolve(); });
  bridge.once('exit', () => reject(new Error(`devbridge ended: ${out}`)));
});
const socket = new DevBridge(`ws://${HOST}:${bridgePort}/?token=${fs.readFileSync(tokenFile, 'utf8').trim()}`, PageSocket);
const platform = new Platform(socket, routeNetEvents(socket));
const ctl = new AppController(new Host(socket, platform, { log() {} }));
ctl.updateKey = parseUpdateKey(key);
const name = `bu${process.pid}`;
const engine = await AccountEngine.open(platform, name, name, '', {});
await engine.register(HOST, server.port, '', server.fingerprint, {});
await engine.login(HOST, server.port, server.fingerprint);
ctl.c = engine;
ctl.net_ = { mode: 'online', addr: `${HOST}:${server.port}` };

const raw = new NodePeer(`bur${process.pid}`);
await raw.register(server.port);
await raw.login(server.port, 0);

const file = crypto.randomBytes(SIZE);
const nchunks = Math.ceil(SIZE / PIECE);
const rounds = Number(process.env.ROUNDS ?? 3);
const engineRates = [];
const rawRates = [];
for (let round = 0; round < rounds; round++) {
  // A new version each round, so every download starts afresh.
  const version = `10.${47 + round}`;
  await control('publish_update', { version, data: file.toString('base64') });
  let t0 = performance.now();
  await ctl.call('upd_download');
  let state;
  do {
    await new Promise((r) => setTimeout(r, 5));
    state = await ctl.call('upd_status');
  } while (state.phase === 'download');
  if (state.phase !== 'ready') throw new Error(`download ended in ${JSON.stringify(state)}`);
  engineRates.push(rate(SIZE, (performance.now() - t0) / 1000));
  const written = path.join(home, '.cache/tolva/tmp', `Ombrel_Setup_${version}.exe`);
  if (!fs.readFileSync(written).equals(file)) throw new Error('the written installer differs');
  fs.rmSync(written);

  // The raw client: the same pieces, one request at a time, as bare as one TLS client goes.
  t0 = performance.now();
  for (let i = 0; i < nchunks; i++) Buffer.from((await raw.call({ t: 'upd_get', i })).d, 'base64');
  rawRates.push(rate(SIZE, (performance.now() - t0) / 1000));
}
const e = median(engineRates);
const r = median(rawRates);
console.log(`update of ${SIZE / MiB} MiB in ${nchunks} pieces (median of ${rounds}): controller ${e.toFixed(1)} MiB/s, raw TLS ${r.toFixed(1)} MiB/s, ratio ${(e / r).toFixed(2)}`);
await control('publish_update', { clear: true });
raw.close();
engine.close();
socket.socket.close();
process.exit(0);
