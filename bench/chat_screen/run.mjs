// The chat screen under load, in the shell's WebKitGTK (build/tolva_test through WebKitWebDriver)
// and in Chromium (playwright-core, the development page over tools/devbridge), each on an
// account of its own on one development server: 200 chats in the list, one of them with 1000
// messages. Figures per engine and the ratio WebKit/Chromium:
//   - opening the chat of 1000: ms from the click on its row to the first paint of the newest
//     message (median of RUNS openings, 5 by default, each after another chat was open);
//   - scrolling it to the top, 150 px a frame: frames dropped, the worst frame, rows in the page
//     at the end;
//   - 200 messages arriving into the open chat: ms per message from the first send to the last
//     row drawn, and frames dropped meanwhile.
// Run: bash bench/chat_screen/run   (after a build; part of bench/run)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import { spawn } from 'node:child_process';
import { performance } from 'node:perf_hooks';
import { spawnServer, controlAt, readToken } from '../../tests/devserver/server.js';
import { NodePeer } from '../../tests/integration/peer.js';
import { WebKitSession, webkitPage, freePort } from '../../tests/e2e/webkit/driver.mjs';
import { removeSandbox, sandboxEnv } from '../../tests/e2e/shell/harness.mjs';
import { chromiumPage, launchChromium, serveDist } from '../../tests/e2e/page_support.mjs';
import * as flow from '../../tests/e2e/login_flow.mjs';
import { freshDataDir } from '../../tests/e2e/chat_flow.mjs';

const root = path.resolve(import.meta.dirname, '../..');
const SERVER_BIN = path.join(root, 'build/tools/devserver/tolva-devserver');
const BRIDGE_BIN = path.join(root, 'build/tools/devbridge/tolva-devbridge');
const RUNS = Number(process.env.RUNS ?? 5);
const CHATS = 200;
const HISTORY = 1000;
const INCOMING = 200;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-bench-chat.'));
const children = [];
process.on('exit', () => {
  for (const c of children) c.kill('SIGKILL');
  fs.rmSync(work, { recursive: true, force: true });
});

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const msgId = () => crypto.randomBytes(6).toString('hex');

fs.mkdirSync(path.join(work, 'server'));
const server = await spawnServer({ bin: SERVER_BIN, data: path.join(work, 'server'), db: ':memory:', idle: 600 });
children.push(server.child);
const control = (op, args) => controlAt({ controlPort: server.controlPort, token: readToken(server.data) }, op, args);

// The other side: one account that writes the long chat, and the senders of the other chats.
const writer = new NodePeer(`bw${process.pid}`);
await writer.register(server.port);
await writer.login(server.port, 0);
const others = [];
for (let i = 0; i < CHATS - 1; i++) {
  const p = new NodePeer(`bo${i}x${process.pid}`);
  await p.register(server.port);
  await p.login(server.port, 0);
  others.push(p);
}

// `n` texts from `peer` to `to`, sealed against keys looked up once, one request after another.
async function burst(peer, to, texts) {
  const keys = await peer.call({ t: 'lookup', user: to });
  for (const t of texts) {
    const reply = await peer.call({ t: 'send', to, env: peer.seal(to, keys.spk, null, { k: 'm', id: msgId(), t }) });
    if (reply.t === 'error') throw new Error(`send: ${reply.code}`);
  }
}

// Signs up `name` through the login screens of `page`, whose data folder knows the server.
async function signUp(page, name) {
  await flow.toStep3(page, `${name}@example.test`, control);
  await flow.fillStep3(page, name);
  await page.press('Enter');
  await flow.onChatScreen(page);
}

async function openWebKit() {
  const env = sandboxEnv();
  freshDataDir(env.dir, server);
  const s = await WebKitSession.start({ env });
  await s.cmd('POST', '/timeouts', { script: 300_000 });
  return { page: webkitPage(s), close: async () => { await s.stop(); await removeSandbox(env.dir); } };
}

// The development page, built for an endpoint of its own, served on the one origin it allows.
async function openChromium() {
  const home = path.join(work, 'home');
  freshDataDir(home, server);
  const [bridgePort, pagePort] = [await freePort(), await freePort()];
  const origin = `http://127.0.0.1:${pagePort}`;
  const tokenFile = path.join(work, 'devbridge.token');
  const env = { ...process.env, HOME: home, DBUS_SESSION_BUS_ADDRESS: '' };
  const bridge = spawn(BRIDGE_BIN, ['--origin', origin, '--port', String(bridgePort), '--token-file', tokenFile], { stdio: ['ignore', 'pipe', 'inherit'], env });
  children.push(bridge);
  await new Promise((resolve, reject) => {
    let out = '';
    bridge.stdout.on('data', (d) => { out += d; if (/listening/.test(out)) resolve(); });
    bridge.once('exit', () => reject(new Error(`the development endpoint ended: ${out}`)));
  });
  const dist = path.join(work, 'dist-dev');
  const token = fs.readFileSync(tokenFile, 'utf8').trim();
  await new Promise((resolve, reject) => {
    const build = spawn('npx', ['vite', 'build', '--logLevel', 'error', '--outDir', dist, '--emptyOutDir'], {
      cwd: path.join(root, 'web'),
      stdio: 'inherit',
      env: { ...process.env, TOLVA_DEV_BRIDGE: '1', TOLVA_DEV_BRIDGE_URL: `ws://127.0.0.1:${bridgePort}/?token=${token}` },
    });
    build.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`the page build failed (${code})`))));
  });
  const http = await serveDist(dist, pagePort);
  const browser = await launchChromium();
  const tab = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await tab.goto(`${origin}/index.html`);
  return {
    page: chromiumPage(tab),
    close: async () => { await browser.close(); http.close(); bridge.kill(); },
  };
}

// In the page: clicks the row of `chat` and waits for the frame after `newest` is in the list.
function openTimed({ chat, newest }) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    document.querySelector(`#clist [data-chat="${CSS.escape(chat)}"]`).click();
    const end = t0 + 30_000;
    const look = () => {
      if (document.querySelector(`#msgs [data-id="${CSS.escape(newest)}"]`)) {
        requestAnimationFrame(() => resolve(performance.now() - t0));
      } else if (performance.now() > end) {
        reject(new Error('the newest message did not show'));
      } else {
        requestAnimationFrame(look);
      }
    };
    look();
  });
}

// In the page: frame times while `step` runs once a frame until it says it is done.
function framesRecorder() {
  window.__frames = (step, idle = 30) => new Promise((resolve) => {
    const dts = [];
    let last = null;
    let quiet = 0;
    const tick = (ts) => {
      if (last !== null) dts.push(ts - last);
      last = ts;
      quiet = step() ? quiet + 1 : 0;
      if (quiet >= idle) resolve(dts);
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  return true;
}

// In the page: the frame length at rest, then the scroll to the top, 150 px a frame, until
// the top has held for half a second with no more rows coming.
async function scrollTimed() {
  const m = document.getElementById('msgs');
  const rest = await window.__frames(() => true, 60);
  let rows = -1;
  const dts = await window.__frames(() => {
    const n = m.querySelectorAll('[data-id]').length;
    const still = m.scrollTop === 0 && n === rows;
    rows = n;
    m.scrollTop = Math.max(0, m.scrollTop - 150);
    return still;
  });
  return { rest, dts, rows: m.querySelectorAll('[data-id]').length, nodes: m.querySelectorAll('*').length };
}

// In the page: watches rows carrying "in<k>q" come in, with the frame times meanwhile.
function watchIncoming() {
  const seen = new Map();
  const t0 = performance.now();
  const mark = (node) => {
    for (const r of node.matches?.('[data-id]') ? [node] : node.querySelectorAll?.('[data-id]') ?? []) {
      const k = /in(\d+)q/.exec(r.textContent)?.[1];
      if (k !== undefined && !seen.has(k)) seen.set(k, performance.now() - t0);
    }
  };
  new MutationObserver((list) => list.forEach((x) => x.addedNodes.forEach(mark))).observe(document.getElementById('msgs'), { childList: true, subtree: true });
  window.__in = { seen, frames: window.__frames(() => seen.size >= window.__in.want, 30) };
  return true;
}

const dropped = (dts, frame) => dts.reduce((n, dt) => n + Math.max(0, Math.round(dt / frame) - 1), 0);

async function measure(engine, open) {
  const { page, close } = await open();
  try {
    const me = `bm${engine.slice(0, 2).toLowerCase()}${process.pid}`;
    await signUp(page, me);
    for (const p of others) await burst(p, me, [`привет от ${p.name}`]);
    await burst(writer, me, Array.from({ length: HISTORY }, (_, i) => `сообщение номер ${i} из длинной переписки`));
    const chat = `@${writer.name}`;
    await flow.waitIn(page, 'every chat and message in', async ({ chat: c, n, h }) => {
      const [list, hist] = await Promise.all([window.__ombrel.api('chats', {}), window.__ombrel.api('history', { chat: c, limit: 100000 })]);
      return list.length >= n && hist.length >= h;
    }, { chat, n: CHATS, h: HISTORY }, 600_000);
    await flow.waitIn(page, 'the chat rows drawn', (n) => document.querySelectorAll('#clist [data-chat]').length >= n, CHATS, 60_000);
    const newest = await page.run(async (c) => (await window.__ombrel.api('history', { chat: c, limit: 100000 })).at(-1).id, chat);
    const other = `@${others[0].name}`;
    await page.run(framesRecorder);

    const opens = [];
    for (let i = 0; i < RUNS + 1; i++) {
      await page.run(({ chat: c }) => { document.querySelector(`#clist [data-chat="${CSS.escape(c)}"]`).click(); return true; }, { chat: other });
      await sleep(300);
      const ms = await page.run(openTimed, { chat, newest });
      if (i > 0) opens.push(ms);
    }
    await sleep(500);
    const sc = await page.run(scrollTimed);
    const frame = median(sc.rest);

    // Back at the bottom of the chat, then the messages come in.
    await page.run(({ chat: c }) => { document.querySelector(`#clist [data-chat="${CSS.escape(c)}"]`).click(); return true; }, { chat: other });
    await sleep(300);
    await page.run(openTimed, { chat, newest });
    await sleep(500);
    await page.run(watchIncoming);
    await page.run((n) => { window.__in.want = n; return true; }, INCOMING);
    const sendStart = performance.now();
    await burst(writer, me, Array.from({ length: INCOMING }, (_, i) => `входящее in${i}q`));
    const sendMs = performance.now() - sendStart;
    await flow.waitIn(page, 'every incoming row', (n) => window.__in.seen.size >= n, INCOMING, 120_000);
    const inc = await page.run(async () => ({ last: Math.max(...window.__in.seen.values()), dts: await window.__in.frames }));
    return {
      open: median(opens),
      scrollDropped: dropped(sc.dts, frame),
      scrollWorst: Math.max(...sc.dts),
      scrollRows: sc.rows,
      inPerMsg: inc.last / INCOMING,
      inDropped: dropped(inc.dts, frame),
      inSent: sendMs / INCOMING,
      frame,
    };
  } finally {
    await close();
  }
}

const results = {
  WebKitGTK: await measure('WebKitGTK', openWebKit),
  Chromium: await measure('Chromium', openChromium),
};
const rows = [
  [`open a chat of ${HISTORY}: ms to the newest painted`, 'open', 1],
  ['scroll to the top: frames dropped', 'scrollDropped', 0],
  ['scroll to the top: worst frame, ms', 'scrollWorst', 1],
  ['scroll to the top: message rows in the page at the end', 'scrollRows', 0],
  [`${INCOMING} incoming with ${CHATS} chats listed: ms per message`, 'inPerMsg', 2],
  [`${INCOMING} incoming: frames dropped`, 'inDropped', 0],
  [`${INCOMING} incoming: ms per message to send them (node side)`, 'inSent', 2],
  ['frame at rest, ms', 'frame', 1],
];
const w = Math.max(...rows.map((r) => r[0].length));
console.log(`${'figure'.padEnd(w)}  ${'WebKitGTK'.padStart(10)}  ${'Chromium'.padStart(10)}  WebKit/Chromium`);
for (const [label, key, digits] of rows) {
  const a = results.WebKitGTK[key];
  const b = results.Chromium[key];
  const ratio = b === 0 ? (a === 0 ? '1.00' : '—') : (a / b).toFixed(2);
  console.log(`${label.padEnd(w)}  ${a.toFixed(digits).padStart(10)}  ${b.toFixed(digits).padStart(10)}  ${ratio}`);
}
for (const p of [writer, ...others]) p.close();
process.exit(0);
