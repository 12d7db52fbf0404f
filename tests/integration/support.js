// What the integration tests share: the development server (the one the test level started, or
// one of a file's own that can be restarted on the same data folder and database file), and
// accounts run by the real engine over the node platform on real data folders.
import '../../web/test/support/build_defines.js';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after } from 'node:test';
import { controlAt, readToken, spawnServer } from '../devserver/server.js';
import { createNodeHost, createNodePlatform } from '../../web/test/support/node_platform.js';
import { AccountEngine } from '../../web/src/app/account_engine.js';
import { AppController } from '../../web/src/app/controller.js';

export const HOST = '127.0.0.1';
const WAIT_MS = 30_000;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `tolva-it-${prefix}.`));
  after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Waits until `cond()` holds (it may be async), checking every 10 ms; fails after `ms`.
export async function waitFor(cond, what, ms = WAIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    if (await cond()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(10);
  }
}

let counter = 0;
export function uniqueName(prefix) {
  counter += 1;
  return `${prefix}${counter}_${Math.random().toString(16).slice(2, 8)}`;
}

// A development server as the tests see it: where it listens, its fingerprint and control port.
export class DevServer {
  // The server the test level started (scripts/test.d), never stopped here.
  static shared() {
    const s = new DevServer();
    s.port = Number(process.env.DEVSERVER_PORT);
    s.controlPort = Number(process.env.DEVSERVER_CONTROL_PORT);
    s.fingerprint = process.env.DEVSERVER_FP;
    s.data = process.env.DEVSERVER_DATA;
    if (!s.port || !s.controlPort || !s.data) throw new Error('DEVSERVER_PORT, DEVSERVER_CONTROL_PORT and DEVSERVER_DATA must be set');
    s.token = readToken(s.data);
    return s;
  }

  // A server of the caller's own on a fresh data folder with a database file in it; stopped
  // when the test file ends.
  static async start({ bin = process.env.DEVSERVER_BIN, data } = {}) {
    if (!bin) throw new Error('DEVSERVER_BIN must be set');
    const s = new DevServer();
    s.bin = bin;
    s.data = data ?? fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-it-server.'));
    s.db = path.join(s.data, 'state.sqlite3');
    s.own = !data;
    await s.launch();
    after(() => s.stop().then(() => { if (s.own) fs.rmSync(s.data, { recursive: true, force: true }); }));
    return s;
  }

  async launch() {
    this.proc = await spawnServer({ bin: this.bin, data: this.data, db: this.db, port: this.port ?? 0, controlPort: this.controlPort ?? 0 });
    if (this.fingerprint && this.fingerprint !== this.proc.fingerprint) throw new Error('the restarted server has another certificate');
    Object.assign(this, { port: this.proc.port, controlPort: this.proc.controlPort, fingerprint: this.proc.fingerprint, token: this.proc.token });
  }

  async stop(signal = 'SIGTERM') {
    if (!this.proc || this.proc.exited) return;
    this.proc.child.kill(signal);
    await this.proc.stopped;
  }

  // Stops it (SIGKILL by default: nothing is flushed on the way out) and starts it again on the
  // same ports, data folder and database file.
  async restart(signal = 'SIGKILL') {
    await this.stop(signal);
    await this.relaunch();
  }

  // Starts a stopped server again on the same ports, data folder and database file.
  async relaunch() {
    for (let tries = 0; ; tries += 1) {
      try {
        await this.launch();
        return;
      } catch (e) {
        // The old ports may take a moment to come free.
        if (tries >= 50) throw e;
        await sleep(100);
      }
    }
  }

  // The token is re-read: the server writes a new one at every start.
  control(op, args = {}) {
    return controlAt({ controlPort: this.controlPort, token: readToken(this.data) }, op, args);
  }
}

// One account run by the real engine on a data folder of its own.
export class TestAccount {
  static async open(name, { dataDir = tempDir('acct'), password = '' } = {}) {
    const a = new TestAccount();
    a.name = name;
    a.dataDir = dataDir;
    a.password = password;
    await a.reopen();
    return a;
  }

  // A fresh engine on the same data folder, as after a restart of the program.
  async reopen() {
    if (this.engine) await this.shutdown();
    this.events = [];
    this.warnings = [];
    this.logs = [];
    this.platform = createNodePlatform({ dataDir: this.dataDir });
    this.writes = 0;
    const write = this.platform.storage.write;
    this.platform.storage.write = (rel, text) => {
      this.writes += 1;
      return write(rel, text);
    };
    // With a controller attached, what the engine raises also goes to its queue, as in the page.
    const hooks = {
      onEvent: (e) => {
        this.events.push(e);
        this.controller?.onEvent(e);
      },
      onWarning: (w) => {
        this.warnings.push(w);
        this.controller?.onWarning(w);
      },
      log: (l) => this.logs.push(l),
    };
    this.engine = await AccountEngine.open(this.platform, this.name, this.name, this.password, hooks);
    after(() => this.shutdown());
    return this;
  }

  register(server) {
    return this.engine.register(HOST, server.port, '', server.fingerprint, {});
  }

  login(server) {
    return this.engine.login(HOST, server.port, server.fingerprint);
  }

  reconnect(server) {
    return this.engine.reconnect(HOST, server.port, server.fingerprint);
  }

  async signUp(server) {
    await this.register(server);
    await this.login(server);
    return this;
  }

  // An app controller over this account's engine, on the same data folder; its "events" action
  // then delivers what the engine raises.
  attachController() {
    this.controller = new AppController(createNodeHost({ dataDir: this.dataDir }));
    this.controller.c = this.engine;
    this.uiEvents = [];
    return this.controller;
  }

  // Long-polls "events" as the interface does until one of the items gathered so far satisfies
  // `match`; answers that item.
  async nextUiEvent(match, what, ms = WAIT_MS) {
    const end = Date.now() + ms;
    for (;;) {
      const found = this.uiEvents.find(match);
      if (found) return found;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      this.uiEvents.push(...(await this.controller.call('events')));
    }
  }

  chat(chat) {
    return this.engine.history[chat] ?? [];
  }

  find(chat, id) {
    return this.chat(chat).find((m) => m.id === id);
  }

  async shutdown() {
    this.engine.close();
    await this.engine.saveP;
    await this.platform.bridge.shutdown();
  }
}

// Two accounts signed up and logged in on `server`.
export async function pair(server, prefix = 'p') {
  const a = await (await TestAccount.open(uniqueName(`${prefix}a`))).signUp(server);
  const b = await (await TestAccount.open(uniqueName(`${prefix}b`))).signUp(server);
  return [a, b];
}

// Reconnects every account whose connection has ended, as the supervision loop will, until
// `stop()` is called; tries each at most every 100 ms.
export function keepConnected(accounts, server) {
  let running = true;
  const loop = (async () => {
    while (running) {
      for (const a of accounts) {
        if (!running || a.engine.alive()) continue;
        try {
          await a.reconnect(server);
        } catch {
          // The server is down for now: the next round tries again.
        }
      }
      await sleep(100);
    }
  })();
  return async () => {
    running = false;
    await loop;
  };
}

// Exactly-once accounting of numbered texts `${prefix}${i}` for i < n.
export function tally(texts, prefix, n) {
  const counts = new Map();
  for (const t of texts) counts.set(t, (counts.get(t) ?? 0) + 1);
  let lost = 0;
  let duplicated = 0;
  for (let i = 0; i < n; i += 1) {
    const c = counts.get(`${prefix}${i}`) ?? 0;
    if (c === 0) lost += 1;
    else duplicated += c - 1;
  }
  return { sent: n, lost, duplicated, line: `${n} sent, ${lost} lost, ${duplicated} duplicated` };
}
