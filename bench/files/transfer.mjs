// A file page → server → page: the real engine in node over tools/devbridge's WebSocket (as a
// page in development runs it), streamed up as a chunked blob and down part by part in a child
// process whose peak resident memory (VmHWM) is read from /proc; against a raw TLS client moving
// the same blob frames to the same development server in the same run.
// Run: node bench/files/transfer.mjs   (after a build; part of bench/run).
// SIZES=1,64,1024 in MiB, RUNS=3 (the median is printed), HEAP_CAP="--max-old-space-size=… …"
// for the second, capped receiver.
import '../../web/test/support/build_defines.js';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { controlAt, readToken, spawnServer } from '../../tests/devserver/server.js';
import { NodePeer } from '../../tests/integration/peer.js';
import { DevBridge } from '../../web/src/bridge/host_bridge.js';
import { Platform, routeNetEvents } from '../../web/src/bridge/platform.js';
import { AccountEngine } from '../../web/src/app/account_engine.js';

const HOST = '127.0.0.1';
const MiB = 1_048_576;
const PIECE = 65_536;
const SERVER_BIN = process.env.DEVSERVER_BIN ?? 'build/tools/devserver/tolva-devserver';
const BRIDGE_BIN = process.env.DEVBRIDGE_BIN ?? 'build/tools/devbridge/tolva-devbridge';
const ORIGIN = 'http://127.0.0.1:9';
// Node 20 has no WebSocket of its own; the one bundled with the page tests' browser driver.
const { ws: WebSocket } = createRequire(import.meta.url)('../../web/node_modules/playwright-core/lib/utilsBundle.js');

// A page's WebSocket masks what it sends in native code; this one would do it byte by byte in
// script, a cost of the harness alone that is larger than any of the engine's own. A zero mask
// is a valid mask and leaves the bytes as they are.
class PageSocket extends WebSocket {
  constructor(url) {
    super(url, { origin: ORIGIN, generateMask: (mask) => mask.fill(0) });
  }
}

async function openEngine(bridgeUrl, name) {
  const bridge = new DevBridge(bridgeUrl, PageSocket);
  const platform = new Platform(bridge, routeNetEvents(bridge));
  const engine = await AccountEngine.open(platform, name, name, '', {});
  return { engine, close: () => { engine.close(); bridge.socket.close(); } };
}

const vmHwmKiB = () => Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]);

// ---- The receiving side, in a process of its own -------------------------------------------
// It first downloads a small warm-up file, so that the measured download does not pay for the
// first compilation of the code; its peak resident memory is then reset to what it holds, and
// the heap and array buffers are sampled while the measured file comes.
if (process.argv[2] === 'receive') {
  const [, , , bridgeUrl, name, port, fp, warmText, fText] = process.argv;
  const { engine, close } = await openEngine(bridgeUrl, name);
  await engine.login(HOST, Number(port), fp);
  await engine.downloadParts(JSON.parse(warmText), undefined, () => {});
  fs.writeFileSync('/proc/self/clear_refs', '5');
  const before = process.memoryUsage();
  const most = { heapUsed: 0, external: 0 };
  const sampler = setInterval(() => {
    const m = process.memoryUsage();
    most.heapUsed = Math.max(most.heapUsed, m.heapUsed);
    most.external = Math.max(most.external, m.external);
  }, 50);
  const hash = crypto.createHash('sha256');
  const t0 = performance.now();
  await engine.downloadParts(JSON.parse(fText), undefined, (part) => hash.update(part));
  const seconds = (performance.now() - t0) / 1000;
  clearInterval(sampler);
  process.stdout.write(`${JSON.stringify({ seconds, sha: hash.digest('hex'), rssBefore: before.rss, hwm: vmHwmKiB() * 1024, ...most })}\n`);
  close();
  process.exit(0);
}

// ---- The run ---------------------------------------------------------------------------------
const SIZES = (process.env.SIZES ?? '1,64,1024').split(',').map(Number);
const RUNS = Number(process.env.RUNS ?? 3);
// A heap a production page could well be given: old space far below the node default, young
// space a quarter of it.
const HEAP_CAP = (process.env.HEAP_CAP ?? '--max-old-space-size=128 --max-semi-space-size=4').split(' ');
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-bench-files.'));
const children = [];
const cleanup = () => {
  for (const c of children) c.kill('SIGKILL');
  fs.rmSync(root, { recursive: true, force: true });
};
process.on('exit', cleanup);

function start(bin, args, env, ready) {
  const child = spawn(path.resolve(bin), args, { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  children.push(child);
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (ready.test(out)) resolve(child);
    });
    child.once('exit', () => reject(new Error(`${bin} ended: ${out}`)));
  });
}

// Deterministic content without holding the file: a counter-mode key stream, so any range is made
// on its own and costs next to nothing beside the transfer it feeds (the raw client makes none).
const CONTENT_KEY = Buffer.alloc(16, 7);
const plainAt = (offset, length) => {
  const iv = Buffer.alloc(16);
  iv.writeBigUInt64BE(BigInt(offset / 16), 8);
  return crypto.createCipheriv('aes-128-ctr', CONTENT_KEY, iv).update(Buffer.alloc(length));
};
const sizeBytes = (mib) => mib * MiB;
function expectedHash(size) {
  const hash = crypto.createHash('sha256');
  for (let at = 0; at < size; at += MiB) hash.update(plainAt(at, Math.min(MiB, size - at)));
  return hash.digest('hex');
}

const rate = (bytes, s) => bytes / MiB / s;
const fmt = (x) => `${x.toFixed(1)} MiB/s`;

try {
  fs.mkdirSync(path.join(root, 'server'));
  const server = await spawnServer({ bin: SERVER_BIN, data: path.join(root, 'server'), db: path.join(root, 'server', 'state.sqlite3'), idle: 600 });
  children.push(server.child);
  const control = (op, args) => controlAt({ controlPort: server.controlPort, token: readToken(server.data) }, op, args);
  const top = Math.max(...SIZES) * MiB * 2 + 64 * MiB;
  await control('limits', { max_blob: top, quota: top * 2, capacity: top * 4 });

  const home = path.join(root, 'home');
  fs.mkdirSync(home);
  const tokenFile = path.join(root, 'devbridge.token');
  const bridgePort = await new Promise((resolve) => {
    const s = net.createServer().listen(0, HOST, () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
  await start(BRIDGE_BIN, ['--origin', ORIGIN, '--port', String(bridgePort), '--token-file', tokenFile], { HOME: home, XDG_DATA_HOME: path.join(home, 'data') }, /listening/);
  const bridgeUrl = `ws://${HOST}:${bridgePort}/?token=${fs.readFileSync(tokenFile, 'utf8').trim()}`;

  const sender = await openEngine(bridgeUrl, `bs${process.pid}`);
  const receiverName = `br${process.pid}`;
  const receiver = await openEngine(bridgeUrl, receiverName);
  for (const e of [sender.engine, receiver.engine]) await e.register(HOST, server.port, '', server.fingerprint, {});
  receiver.close();
  await sender.engine.login(HOST, server.port, server.fingerprint);

  const raw = new NodePeer(`braw${process.pid}`);
  await raw.register(server.port);
  await raw.login(server.port, 0);

  // The raw client: the same frames the engine sends and asks for, 16 pieces a batch up and 32
  // down, as fast as one TLS client goes, each piece's base64 decoded on the way down.
  const piece = crypto.randomBytes(PIECE).toString('base64');
  async function rawTransfer(size) {
    const pieces = Math.ceil((16 + size + 16 * Math.max(1, Math.ceil(size / MiB))) / PIECE);
    let t0 = performance.now();
    const { id } = await raw.call({ t: 'blob_begin', size: pieces * PIECE });
    for (let i = 0; i < pieces; i += 16) {
      const batch = [];
      for (let j = i; j < Math.min(pieces, i + 16); j += 1) batch.push({ t: 'blob_chunk', id, idx: j, d: piece });
      const replies = await raw.conn.batch(batch, 90_000);
      if (replies.some((r) => r?.t === 'error')) throw new Error(`raw upload: ${JSON.stringify(replies.find((r) => r?.t === 'error'))}`);
    }
    await raw.call({ t: 'blob_end', id, n: pieces });
    const up = rate(size, (performance.now() - t0) / 1000);
    t0 = performance.now();
    for (let i = 0; i < pieces; i += 32) {
      const batch = [];
      for (let j = i; j < Math.min(pieces, i + 32); j += 1) batch.push({ t: 'blob_get', id, idx: j });
      const replies = await raw.conn.batch(batch, 90_000);
      for (const r of replies) Buffer.from(r.d, 'base64');
    }
    const down = rate(size, (performance.now() - t0) / 1000);
    await control('expire_blob', { id });
    return { up, down };
  }

  const engineUpload = (size) => sender.engine.uploadStream(size, async (at, len) => plainAt(at, len), 'bench.bin');
  const receive = (warm, f, flags) => new Promise((resolve, reject) => {
    const args = [...process.execArgv, ...flags, new URL(import.meta.url).pathname, 'receive', bridgeUrl, receiverName, String(server.port), server.fingerprint, JSON.stringify(warm), JSON.stringify(f)];
    const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    children.push(child);
    let text = '';
    child.stdout.on('data', (d) => { text += d; });
    child.once('exit', (code) => (code === 0 ? resolve(JSON.parse(text)) : reject(new Error(`receiver failed: ${code}`))));
  });
  // Cache files of both sides go after each download, so that every one comes from the server.
  const dropCaches = () => {
    for (const p of fs.readdirSync(home, { recursive: true })) if (String(p).includes(`${path.sep}files${path.sep}`)) fs.rmSync(path.join(home, p), { force: true, recursive: true });
  };

  // One warm-up of each side before anything is measured; its blob stays for the receivers' own.
  const warm = await engineUpload(MiB);
  await rawTransfer(MiB);
  dropCaches();

  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const mb = (bytes) => `${(bytes / MiB).toFixed(0)} MiB`;
  console.log(`median of ${RUNS} runs; the receiver's peak resident memory (VmHWM) is that of the download alone, after a warm-up one;`);
  console.log(`"capped": the same download in a receiver run with ${HEAP_CAP.join(' ')}`);
  console.log('size      engine up    raw up       ratio   engine down  raw down     ratio   receiver VmHWM (at start, most heap, most buffers)  capped VmHWM');
  for (const mib of SIZES) {
    const size = sizeBytes(mib);
    const runs = [];
    for (let r = 0; r < RUNS; r++) {
      const t0 = performance.now();
      const f = await engineUpload(size);
      const engineUp = rate(size, (performance.now() - t0) / 1000);
      dropCaches();
      const out = await receive(warm, f, []);
      if (out.sha !== expectedHash(size)) throw new Error(`${mib} MiB: the received file differs`);
      dropCaches();
      const capped = mib >= 64 ? await receive(warm, f, HEAP_CAP) : null;
      if (capped && capped.sha !== out.sha) throw new Error(`${mib} MiB: the capped receiver got another file`);
      dropCaches();
      await control('expire_blob', { id: f.b });
      const rawRun = await rawTransfer(size);
      await control('sweep', {});
      runs.push({ engineUp, engineDown: rate(size, out.seconds), rawUp: rawRun.up, rawDown: rawRun.down, hwm: out.hwm, before: out.rssBefore, heap: out.heapUsed, external: out.external, capped: capped?.hwm });
    }
    const m = (k) => median(runs.map((x) => x[k]));
    const upRatio = median(runs.map((x) => x.engineUp / x.rawUp));
    const downRatio = median(runs.map((x) => x.engineDown / x.rawDown));
    const memory = `${mb(m('hwm'))} (${mb(m('before'))}, ${mb(m('heap'))}, ${mb(m('external'))})`;
    console.log(`${String(mib).padStart(4)} MiB  ${fmt(m('engineUp')).padEnd(12)} ${fmt(m('rawUp')).padEnd(12)} ${upRatio.toFixed(2).padEnd(7)} ${fmt(m('engineDown')).padEnd(12)} ${fmt(m('rawDown')).padEnd(12)} ${downRatio.toFixed(2).padEnd(7)} ${memory.padEnd(50)} ${mib >= 64 ? mb(m('capped')) : '-'}`);
  }
  raw.close();
  sender.close();
} finally {
  cleanup();
}
