// Messaging through the development server on loopback, with the real engine over the node
// platform: send latency A→B against the raw TLS round trip to the same server, and a burst of
// 1000 queued messages into an account that already holds 50 chats × 1000 messages.
// Run: node bench/messaging/run.mjs   (after a build; part of bench/run)
import '../../web/test/support/build_defines.js';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { spawnServer } from '../../tests/devserver/server.js';
import { NodePeer } from '../../tests/integration/peer.js';
import { createNodePlatform } from '../../web/test/support/node_platform.js';
import { AccountEngine } from '../../web/src/app/account_engine.js';

const BIN = process.env.DEVSERVER_BIN ?? 'build/tools/devserver/tolva-devserver';
const HOST = '127.0.0.1';
const SENDS = Number(process.env.SENDS ?? 300);
const PINGS = Number(process.env.PINGS ?? 300);
const BURST = 1000;
const CHATS = 50;
const PER_CHAT = 1000;

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-bench-msg.'));
fs.mkdirSync(path.join(root, 'server'));
const server = await spawnServer({ bin: BIN, data: path.join(root, 'server'), db: ':memory:' }).catch((e) => {
  fs.rmSync(root, { recursive: true, force: true });
  throw e;
});

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const ms = (x) => `${x.toFixed(2)} ms`;

async function until(cond, what, limit = 120_000) {
  const end = Date.now() + limit;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 1));
  }
}

let n = 0;
async function account(prefix, onMsg = () => {}) {
  n += 1;
  const name = `${prefix}${n}_${process.pid}`;
  const platform = createNodePlatform({ dataDir: path.join(root, name) });
  const counter = { writes: 0 };
  const write = platform.storage.write;
  platform.storage.write = (rel, text) => {
    counter.writes += 1;
    return write(rel, text);
  };
  const engine = await AccountEngine.open(platform, name, name, '', { onEvent: (e) => e.ev === 'msg' && onMsg(e) });
  return { name, engine, platform, counter };
}

const closeAll = [];
try {
  // ---- Send latency against the raw round trip ------------------------------------------
  const arrived = new Map();
  const a = await account('la');
  const b = await account('lb', (e) => arrived.set(e.msg.id, performance.now()));
  closeAll.push(a, b);
  for (const x of [a, b]) {
    await x.engine.register(HOST, server.port, '', server.fingerprint, {});
    await x.engine.login(HOST, server.port, server.fingerprint);
  }
  const latencies = [];
  for (let i = 0; i < SENDS + 20; i += 1) {
    const t0 = performance.now();
    const [m] = await a.engine.sendMessage(`@${b.name}`, `замер ${i}`);
    await until(() => arrived.has(m.id), 'a message at B');
    if (i >= 20) latencies.push(arrived.get(m.id) - t0);
  }

  const peer = new NodePeer(`raw${process.pid}`);
  await peer.register(server.port);
  await peer.login(server.port, 0);
  const rtts = [];
  for (let i = 0; i < PINGS + 20; i += 1) {
    const t0 = performance.now();
    await peer.call({ t: 'presence', users: [] });
    if (i >= 20) rtts.push(performance.now() - t0);
  }
  peer.close();
  const [sendMed, sendP95, rttMed, rttP95] = [quantile(latencies, 0.5), quantile(latencies, 0.95), quantile(rtts, 0.5), quantile(rtts, 0.95)];
  console.log(`send latency A→B (sendMessage to the message event at B), ${SENDS} sends: median ${ms(sendMed)}, p95 ${ms(sendP95)}`);
  console.log(`raw TLS round trip (presence on a plain framed connection), ${PINGS} requests: median ${ms(rttMed)}, p95 ${ms(rttP95)}`);
  console.log(`ratio send / round trip: median x${(sendMed / rttMed).toFixed(1)}, p95 x${(sendP95 / rttP95).toFixed(1)}`);

  // ---- Burst into a full account ---------------------------------------------------------
  let got = 0;
  const s = await account('bs');
  const r = await account('br', () => { got += 1; });
  closeAll.push(s, r);
  for (const x of [s, r]) {
    await x.engine.register(HOST, server.port, '', server.fingerprint, {});
    await x.engine.login(HOST, server.port, server.fingerprint);
  }
  const text = 'Привет! Это обычное сообщение средней длины, чтобы история была похожа на настоящую.';
  for (let c = 0; c < CHATS; c += 1) {
    for (let i = 0; i < PER_CHAT; i += 1) {
      r.engine.addHistory(`@peer${c}`, i % 2 ? r.name : `peer${c}`, `${text} #${i}`, 1_700_000_000 + i, {}, false);
    }
  }
  await r.engine.save();
  r.engine.close();
  for (let i = 0; i < BURST; i += 1) await s.engine.sendMessage(`@${r.name}`, `пачка ${i}`);
  const size = fs.statSync(path.join(root, r.name, r.name, 'vault.json')).size;
  got = 0;
  const writesBefore = r.counter.writes;
  const t0 = performance.now();
  await r.engine.reconnect(HOST, server.port, server.fingerprint);
  await until(() => got >= BURST, 'the burst', 600_000);
  await r.engine.saveP;
  const elapsed = (performance.now() - t0) / 1000;
  const writes = r.counter.writes - writesBefore;
  console.log(`burst of ${BURST} queued messages into ${CHATS} chats × ${PER_CHAT} (vault ${(size / 1048576).toFixed(1)} MiB): `
    + `${(BURST / elapsed).toFixed(0)} messages/s (${elapsed.toFixed(2)} s from login), ${writes} vault writes`);
} finally {
  for (const x of closeAll) {
    x.engine.close();
    await x.engine.saveP.catch(() => {});
    await x.platform.bridge.shutdown();
  }
  server.child.kill();
  await server.stopped;
  fs.rmSync(root, { recursive: true, force: true });
}
