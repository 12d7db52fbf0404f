// Server restart → "online" with 5 queued messages flushed, through the controller's own login
// and supervision loop on its real clock (the back-off waits in force), against the development
// server killed with SIGKILL and started again on the same ports, data folder and database file.
// Run: node bench/supervision/restart.mjs   (after a build; part of bench/run)
import '../../web/test/support/build_defines.js';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { spawnServer } from '../../tests/devserver/server.js';
import { nodeController } from '../../web/test/support/controller_node.js';

const BIN = process.env.DEVSERVER_BIN ?? 'build/tools/devserver/tolva-devserver';
const HOST = '127.0.0.1';
const RESTARTS = Number(process.env.RESTARTS ?? 10);
const QUEUED = 5;
const LIMIT_MS = 120_000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(cond, what) {
  const end = Date.now() + LIMIT_MS;
  while (!(await cond())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(2);
  }
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-bench-restart.'));
const data = path.join(root, 'server');
fs.mkdirSync(data);
const db = path.join(data, 'state.sqlite3');
let server = null;
const nodes = [];

// The same ports again; the old ones may take a moment to come free.
async function startServer(port = 0, controlPort = 0) {
  for (let tries = 0; ; tries += 1) {
    try {
      return await spawnServer({ bin: BIN, data, db, port, controlPort });
    } catch (e) {
      if (tries >= 50) throw e;
      await sleep(100);
    }
  }
}

async function login(name) {
  const node = await nodeController({ dataDir: fs.mkdtempSync(path.join(root, 'acct.')) });
  nodes.push(node);
  // The loop's real clock, not the tests' manual one.
  node.ctl.clock = undefined;
  const body = { mode: 'first', name, pw: 'bench password 1', host: HOST, port: String(server.port), fp: server.fingerprint, inv: '' };
  await node.ctl.call('login', body);
  return node.ctl;
}

try {
  server = await startServer();
  const tag = Math.random().toString(16).slice(2, 8);
  const sender = await login(`rs${tag}`);
  await login(`rr${tag}`);
  const chat = `@rr${tag}`;
  const times = [];
  for (let round = 0; round < RESTARTS; round += 1) {
    server.child.kill('SIGKILL');
    await server.stopped;
    await until(async () => (await sender.call('net')).mode === 'down', 'the loop to see the server go');
    const ids = [];
    for (let i = 0; i < QUEUED; i += 1) ids.push((await sender.call('send', { chat, text: `queued ${round}.${i}` })).msg.id);
    server = await startServer(server.port, server.controlPort);
    const start = performance.now();
    await until(async () => {
      if ((await sender.call('net')).mode !== 'online' || sender.c.outbox.length > 0) return false;
      return ids.every((id) => sender.c.find(chat, id)?.st === 'sent');
    }, '"online" with the queue flushed');
    times.push(performance.now() - start);
  }
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  console.log(`server restart → "online" with ${QUEUED} queued messages sent, ${RESTARTS} restarts: median ${(median / 1000).toFixed(2)} s, max ${(sorted.at(-1) / 1000).toFixed(2)} s`);
  console.log(`each: ${times.map((t) => (t / 1000).toFixed(2)).join(' ')} s`);
} finally {
  for (const node of nodes) await node.done();
  if (server && !server.exited) {
    server.child.kill('SIGTERM');
    await server.stopped;
  }
  fs.rmSync(root, { recursive: true, force: true });
}
