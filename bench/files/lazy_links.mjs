// Pictures through the lazy links and a large file through sendBig, with the real engine over
// the node platform and the development server on loopback.
// - 200 pictures of 100 KiB shown at once through the links (a small window, the real
//   controller) against the same downloads made one after another by the engine, each on an empty
//   file cache: time to all resolved, the ratio, and the most resolutions in flight; then a second
//   pass (server requests: 0) and a pass after the account is opened again (blob requests: 0).
// - sendBig of a 1 GiB file from `fs.openAsBlob`, in a child process: throughput and the peak
//   resident memory above what the process held after an 8 MiB warm-up send (VmHWM), which must
//   stay a few chunks, and the engine's own streamed upload from memory beside it.
// Run: node bench/files/lazy_links.mjs   (after a build; part of bench/run). RUNS=3, BIG_MIB=1024
// (a multiple of 8).
import '../../web/test/support/build_defines.js';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { spawnServer } from '../../tests/devserver/server.js';
import { createNodeHost, createNodePlatform } from '../../web/test/support/node_platform.js';
import { add, smallWindow } from '../../web/test/support/small_window.js';
import { AccountEngine } from '../../web/src/app/account_engine.js';
import { AppController } from '../../web/src/app/controller.js';
import { installLazyLinks } from '../../web/src/app/lazy_links.js';

const HOST = '127.0.0.1';
const MiB = 1_048_576;
const PICTURES = 200;
const PICTURE_BYTES = 100 * 1024;
const RUNS = Number(process.env.RUNS ?? 3);
const BIG_MIB = Number(process.env.BIG_MIB ?? 1024);
const COMPARE_MIB = 64;
const WARM_UP_MIB = 8;
const SERVER_BIN = process.env.DEVSERVER_BIN ?? 'build/tools/devserver/tolva-devserver';

const vmHwmKiB = () => Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function openAccount(dataDir, name) {
  const platform = createNodePlatform({ dataDir });
  const engine = await AccountEngine.open(platform, name, name, '', {});
  // Every message the engine sends to the server, by type.
  engine.sentTypes = new Map();
  const count = (messages) => {
    for (const m of messages) engine.sentTypes.set(m.t, (engine.sentTypes.get(m.t) ?? 0) + 1);
  };
  const request = engine.request.bind(engine);
  const requestMany = engine.requestMany.bind(engine);
  engine.request = (m, ms) => (count([m]), request(m, ms));
  engine.requestMany = (ms, t) => (count(ms), requestMany(ms, t));
  return { engine, platform, close: async () => { engine.close(); await engine.saveP; await platform.bridge.shutdown(); } };
}

const requests = (engine) => [...engine.sentTypes.values()].reduce((a, b) => a + b, 0);

// ---- The large file, in a process of its own -------------------------------------------------
if (process.argv[2] === 'send-big') {
  const [, , , dataDir, name, port, fp, to, file] = process.argv;
  const { engine, close } = await openAccount(dataDir, name);
  await engine.login(HOST, Number(port), fp);
  const ctl = new AppController(createNodeHost({ dataDir }));
  ctl.c = engine;
  const blob = await fs.openAsBlob(file);
  const object = { size: blob.size, name: 'big.bin', type: '', slice: (a, b) => blob.slice(a, b) };
  // A warm-up of 8 MiB first: what any send costs once (compiled code, buffers) is not the file's.
  await ctl.sendBig(`@${to}`, { ...object, size: WARM_UP_MIB * MiB }, {}, undefined);
  global.gc?.();
  const before = vmHwmKiB();
  const t0 = performance.now();
  const { msg } = await ctl.sendBig(`@${to}`, object, {}, undefined);
  const seconds = (performance.now() - t0) / 1000;
  const hwm = vmHwmKiB();
  // The engine's own streamed upload of bytes held in memory, for comparison.
  const bytes = crypto.randomBytes(COMPARE_MIB * MiB);
  const t1 = performance.now();
  await engine.uploadStream(bytes.length, async (at, len) => bytes.subarray(at, at + len), 'same.bin');
  const plainSeconds = (performance.now() - t1) / 1000;
  process.stdout.write(`${JSON.stringify({ seconds, plainSeconds, size: msg.f.s, v: msg.f.v, before, hwm })}\n`);
  await close();
  process.exit(0);
}

// ---- The run -------------------------------------------------------------------------------------
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-bench-lazy.'));
const children = [];
process.on('exit', () => {
  for (const c of children) c.kill('SIGKILL');
  fs.rmSync(root, { recursive: true, force: true });
});

const waitUntil = async (cond) => {
  while (!cond()) await new Promise((r) => setTimeout(r, 5));
};

// One pass of the links over every picture in a fresh window: time, most in flight, requests.
async function linksPass(account, chat, ids) {
  const ctl = new AppController(createNodeHost({ dataDir: account.dataDir }));
  ctl.c = account.engine;
  let inFlight = 0;
  let most = 0;
  const fileParts = ctl.fileParts.bind(ctl);
  ctl.fileParts = async (...args) => {
    most = Math.max(most, ++inFlight);
    try {
      return await fileParts(...args);
    } finally {
      inFlight--;
    }
  };
  const win = smallWindow();
  const kf = installLazyLinks({ win, controller: ctl });
  const before = new Map(account.engine.sentTypes);
  const t0 = performance.now();
  const imgs = ids.map((id) => add(win, 'img', { src: kf.file(chat, id) }));
  await waitUntil(() => imgs.every((img) => img.getAttribute('src').startsWith('blob:')));
  const ms = performance.now() - t0;
  const beforeSecond = requests(account.engine);
  const t1 = performance.now();
  const again = ids.map((id) => add(win, 'img', { src: kf.file(chat, id) }));
  await waitUntil(() => again.every((img) => img.getAttribute('src').startsWith('blob:')));
  const secondMs = performance.now() - t1;
  const secondRequests = requests(account.engine) - beforeSecond;
  const blobGets = (account.engine.sentTypes.get('blob_get') ?? 0) - (before.get('blob_get') ?? 0);
  return { ms, secondMs, secondRequests, most, blobGets, ctl };
}

const clearCache = (account) => fs.rmSync(path.join(account.dataDir, account.name, 'files'), { recursive: true, force: true });

try {
  fs.mkdirSync(path.join(root, 'server'));
  const server = await spawnServer({ bin: SERVER_BIN, data: path.join(root, 'server'), db: path.join(root, 'server', 'state.sqlite3'), idle: 600 });
  children.push(server.child);
  const names = ['a', 'b', 'c'].map((x) => `bl${x}${process.pid}`);
  const accounts = [];
  for (const name of names) {
    const dataDir = path.join(root, name);
    fs.mkdirSync(dataDir);
    const acct = { name, dataDir, ...(await openAccount(dataDir, name)) };
    await acct.engine.register(HOST, server.port, '', server.fingerprint, {});
    await acct.engine.login(HOST, server.port, server.fingerprint);
    accounts.push(acct);
  }
  const [a, b, c] = accounts;

  // 200 pictures from a to b.
  const ids = [];
  for (let i = 0; i < PICTURES; i++) {
    const [msg] = await a.engine.sendFile(`@${b.name}`, crypto.randomBytes(PICTURE_BYTES), `p${i}.jpg`, 'image/jpeg');
    ids.push(msg.id);
  }
  const chat = `@${a.name}`;
  await waitUntil(() => ids.every((id) => b.engine.find(chat, id)));

  const sequential = [];
  const lazy = [];
  let last;
  for (let run = 0; run < RUNS; run++) {
    clearCache(b);
    let t0 = performance.now();
    for (const id of ids) await b.engine.download(b.engine.find(chat, id).f);
    sequential.push(performance.now() - t0);
    clearCache(b);
    t0 = performance.now();
    last = await linksPass(b, chat, ids);
    lazy.push(last.ms);
    if (run < RUNS - 1) last.ctl.loginEnded();
  }
  const seq = median(sequential);
  const links = median(lazy);
  console.log(`${PICTURES} pictures of ${PICTURE_BYTES / 1024} KiB, median of ${RUNS}, each on an empty file cache:`);
  console.log(`  lazy links, all resolved:         ${links.toFixed(0)} ms`);
  console.log(`  engine, one after another:        ${seq.toFixed(0)} ms`);
  console.log(`  ratio links / sequential:         ${(links / seq).toFixed(2)}`);
  console.log(`  most resolutions in flight:       ${last.most}`);
  console.log(`  second pass:                      ${last.secondMs.toFixed(1)} ms, server requests: ${last.secondRequests}`);

  // The account opened again: a new engine on the same folder, a new page, the cache kept.
  await b.close();
  Object.assign(b, await openAccount(b.dataDir, b.name));
  await b.engine.login(HOST, server.port, server.fingerprint);
  const reopened = await linksPass(b, chat, ids);
  console.log(`  after opening the account again:  ${reopened.ms.toFixed(0)} ms, blob requests: ${reopened.blobGets}`);

  // 1 GiB from a file on disk through sendBig, in a child whose peak memory is read.
  const big = path.join(root, 'big.bin');
  const fd = fs.openSync(big, 'w');
  const block = crypto.randomBytes(8 * MiB);
  for (let i = 0; i < BIG_MIB / 8; i++) fs.writeSync(fd, block);
  fs.closeSync(fd);
  await c.close();
  const out = await new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['--expose-gc', new URL(import.meta.url).pathname, 'send-big', c.dataDir, c.name, String(server.port), server.fingerprint, b.name, big], { stdio: ['ignore', 'pipe', 'inherit'] });
    children.push(child);
    let text = '';
    child.stdout.on('data', (d) => { text += d; });
    child.once('exit', (code) => (code === 0 ? resolve(JSON.parse(text)) : reject(new Error(`sender failed: ${code}`))));
  });
  if (out.size !== BIG_MIB * MiB || out.v !== 2) throw new Error(`unexpected descriptor ${JSON.stringify(out)}`);
  console.log(`sendBig of ${BIG_MIB} MiB from fs.openAsBlob:`);
  console.log(`  throughput:                       ${(BIG_MIB / out.seconds).toFixed(1)} MiB/s (${out.seconds.toFixed(1)} s)`);
  console.log(`  engine uploadStream from memory:  ${(COMPARE_MIB / out.plainSeconds).toFixed(1)} MiB/s (${COMPARE_MIB} MiB), ratio ${((BIG_MIB / out.seconds) / (COMPARE_MIB / out.plainSeconds)).toFixed(2)}`);
  console.log(`  peak memory above the start:      ${((out.hwm - out.before) / 1024).toFixed(1)} MiB (VmHWM ${(out.hwm / 1024).toFixed(0)} MiB, ${(out.before / 1024).toFixed(0)} MiB before)`);
  for (const acct of [a, b]) await acct.close();
} catch (e) {
  console.error(e);
  process.exitCode = 1;
}
// Connections the server holds open for idle accounts would keep the run alive.
process.exit();
