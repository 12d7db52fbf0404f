// App controllers that log in through their own actions and are kept connected by their own
// supervision loop, against development servers of the test's own (a main one and a fallback).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';
import { after } from 'node:test';
import { AppController } from '../../web/src/app/controller.js';
import { Host } from '../../web/src/bridge/host.js';
import { DevBridge } from '../../web/src/bridge/host_bridge.js';
import { Platform, routeNetEvents } from '../../web/src/bridge/platform.js';
import { nodeController } from '../../web/test/support/controller_node.js';
import { DevServer, HOST, waitFor } from './support.js';

// The loop's clock runs this many times faster: its waits (the back-off still applies, in
// tenths), the probe's time and the time allowed for an attempt shrink alike.
export const CLOCK_SCALE = 10;
export const PASSWORD = 'correct horse battery';

export const scaledClock = (scale = CLOCK_SCALE) => ({
  now: () => Date.now(),
  sleep: (ms, signal) => new Promise((resolve) => {
    const timer = setTimeout(resolve, ms / scale);
    signal?.addEventListener('abort', () => clearTimeout(timer), { once: true });
  }),
});

// A clock that stands still until the test moves it on: `advance(ms)` ends the waits that end
// within it, in the order of their ends; `waits()` gives the time left of those still running.
export function steppedClock(start = Date.now()) {
  let now = start;
  let running = [];
  return {
    now: () => now,
    sleep: (ms, signal) => new Promise((resolve) => {
      const wait = { end: now + ms, resolve };
      running.push(wait);
      signal?.addEventListener('abort', () => {
        running = running.filter((w) => w !== wait);
      }, { once: true });
    }),
    waits: () => running.map((w) => w.end - now),
    advance(ms) {
      now += ms;
      const due = running.filter((w) => w.end <= now).sort((a, b) => a.end - b.end);
      running = running.filter((w) => w.end > now);
      for (const w of due) w.resolve();
    },
  };
}

// A controller on a data folder of its own (kept between controllers when `dataDir` is given).
export async function openController({ dataDir, key, clock = scaledClock() } = {}) {
  const node = await nodeController({ dataDir, key });
  node.ctl.clock = clock;
  node.stop = async () => {
    node.ctl.watchId++;
    node.ctl.c?.retire();
    node.ctl.c = null;
    await node.bridge.shutdown();
  };
  if (!dataDir) after(() => node.done());
  else after(() => node.stop());
  return node;
}

export const loginBody = (name, server, extra = {}) => ({
  mode: 'first', name, pw: PASSWORD, host: HOST, port: String(server.port), fp: server.fingerprint, inv: '', ...extra,
});

// Starts a server of the test's own; `down()` kills it (nothing flushed) and `up()` brings it
// back on the same ports, data folder and database file.
export async function ownServer() {
  const s = await DevServer.start();
  s.down = () => s.stop('SIGKILL');
  s.up = () => s.relaunch();
  return s;
}

export const netOf = (ctl) => ctl.call('net');

export async function waitMode(ctl, mode, addr, what, ms) {
  await waitFor(async () => {
    const n = await netOf(ctl);
    return n.mode === mode && (addr === undefined || n.addr === addr);
  }, what, ms);
}

export const addrOf = (server) => `${HOST}:${server.port}`;

const BRIDGE_ORIGIN = 'http://127.0.0.1:9';
// Node 20 has no WebSocket of its own; the one bundled with the page tests' browser driver.
const { ws: WebSocket } = createRequire(import.meta.url)('../../web/node_modules/playwright-core/lib/utilsBundle.js');
class PageSocket extends WebSocket {
  constructor(url) {
    super(url, { origin: BRIDGE_ORIGIN });
  }
}

const freePort = () => new Promise((resolve) => {
  const s = net.createServer().listen(0, HOST, () => {
    const { port } = s.address();
    s.close(() => resolve(port));
  });
});

// The development bridge (the real native commands) with HOME in `home` and no session bus, so
// data protection uses its key file; stopped when the test file ends.
export async function startDevBridge(home, bin = process.env.DEVBRIDGE_BIN) {
  return (await startDevBridgeProcess(home, bin)).url;
}

// The same, with its process for a test that ends it by force.
export async function startDevBridgeProcess(home, bin = process.env.DEVBRIDGE_BIN) {
  if (!bin) throw new Error('DEVBRIDGE_BIN must be set');
  const env = { ...process.env, HOME: home };
  for (const name of ['DBUS_SESSION_BUS_ADDRESS', 'DISPLAY', 'WAYLAND_DISPLAY', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_RUNTIME_DIR']) delete env[name];
  const tokenFile = path.join(home, 'devbridge.token');
  const port = await freePort();
  const child = spawn(path.resolve(bin), ['--origin', BRIDGE_ORIGIN, '--port', String(port), '--token-file', tokenFile], { stdio: ['ignore', 'pipe', 'pipe'], env });
  const stopped = new Promise((resolve) => child.once('exit', resolve));
  after(async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await stopped;
  });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  await waitFor(() => /listening/.test(out) || child.exitCode !== null, 'the development bridge to listen');
  if (!/listening/.test(out)) throw new Error(`the development bridge ended: ${out}`);
  return { url: `ws://${HOST}:${port}/?token=${fs.readFileSync(tokenFile, 'utf8').trim()}`, child, stopped };
}

// An app controller over the development bridge, as the program after a start: `stop()` ends
// its login loop and its bridge connection.
export function bridgeController(url, clock = scaledClock()) {
  const bridge = new DevBridge(url, PageSocket);
  const platform = new Platform(bridge, routeNetEvents(bridge));
  const lines = [];
  const ctl = new AppController(new Host(bridge, platform, { log: (line) => lines.push(line) }));
  ctl.clock = clock;
  const stop = () => {
    ctl.watchId++;
    ctl.c?.retire();
    ctl.c = null;
    bridge.socket.close();
  };
  after(stop);
  return { ctl, lines, stop };
}
