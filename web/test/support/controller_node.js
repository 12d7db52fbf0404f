// An app controller over the node Host in a fresh data folder, with a data protection stand-in
// and engines whose server side each test scripts.
import './build_defines.js';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { AppController } from '../../src/app/controller.js';
import { AccountEngine } from '../../src/app/account_engine.js';
import { Host } from '../../src/bridge/host.js';
import { Platform, routeNetEvents } from '../../src/bridge/platform.js';
import { ServerError } from '../../src/core/errors.js';
import { Vault } from '../../src/core/vault.js';
import { NodeBridge } from './node_platform.js';

// Fast key derivation: these tests are about files, not about its cost.
Vault.N = 1024;

const TAG = [0x50, 0x52, 0x4f, 0x54];

// Sealed bytes start with a tag and are scrambled, so nothing of the input is readable; a
// different `key` refuses what another one sealed, like another user's data protection.
class ProtectingBridge extends NodeBridge {
  constructor(options) {
    super(options);
    this.key = options.key ?? 0x5a;
    this.failProtect = null;
  }

  get commands() {
    const base = super.commands;
    const bridge = this;
    return {
      ...base,
      protect({ d }) {
        if (bridge.failProtect) throw bridge.failProtect;
        const bytes = Buffer.from(d, 'base64');
        return Buffer.from([...TAG, bridge.key, ...bytes.map((b, i) => b ^ ((bridge.key + i * 31) & 0xff))]).toString('base64');
      },
      unprotect({ d }) {
        const bytes = Buffer.from(d, 'base64');
        if (bytes.length < 5 || TAG.some((t, i) => bytes[i] !== t) || bytes[4] !== bridge.key) throw 'unprotect failed';
        return Buffer.from(bytes.subarray(5).map((b, i) => b ^ ((bridge.key + i * 31) & 0xff))).toString('base64');
      },
    };
  }
}

export async function nodeController({ key, dataDir } = {}) {
  const dir = dataDir ?? (await fs.mkdtemp(path.join(os.tmpdir(), 'tolva-login-')));
  const bridge = new ProtectingBridge({ dataDir: dir, key });
  const platform = new Platform(bridge, routeNetEvents(bridge));
  const lines = [];
  const host = new Host(bridge, platform, { log: (line) => lines.push(line) });
  const ctl = new AppController(host);
  // No real timers: a supervision loop waits until the test moves this clock.
  ctl.clock = manualClock();
  const file = async (rel) => {
    try {
      return await fs.readFile(path.join(dir, rel), 'utf8');
    } catch {
      return null;
    }
  };
  const put = async (rel, text) => {
    await fs.mkdir(path.dirname(path.join(dir, rel)), { recursive: true });
    await fs.writeFile(path.join(dir, rel), text);
  };
  const names = async (rel = '.') => (await fs.readdir(path.join(dir, rel)).catch(() => [])).sort();
  const done = async () => {
    ctl.watchId++;
    ctl.c?.retire();
    await bridge.shutdown();
    await fs.rm(dir, { recursive: true, force: true });
  };
  return { ctl, host, bridge, dir, lines, file, put, names, done };
}

// A server the engines talk to: `login`, `register` and `reconnect` answer from the script, a
// function per call given (host, port, fingerprint, extra), failing when it throws.
export function scriptEngines(ctl, script) {
  const engines = [];
  ctl.openEngine = async (...args) => {
    const engine = await AccountEngine.open(...args);
    engines.push(engine);
    engine.calls = [];
    for (const op of ['login', 'register', 'reconnect']) {
      engine[op] = async (...a) => {
        engine.calls.push([op, ...a]);
        // As with the engine's own: a login given up on its way takes no connection.
        const attempt = op === 'register' ? 0 : ++engine.logins;
        const answer = script[op] ?? (() => {});
        await answer(engine, ...a);
        if (op === 'register') return;
        if (attempt !== engine.logins) throw new ServerError('disconnected');
        engine.conn = { closed: false, close() { this.closed = true; } };
      };
    }
    engine.alive = () => engine.conn !== null && !engine.conn.closed;
    engine.ping = async () => script.ping?.(engine) ?? true;
    return engine;
  };
  return engines;
}

// A clock whose waits the test ends one at a time; `waits` keeps each wait asked for, but not
// one called off before its end (a time limit that was not needed).
export function manualClock(start = Date.UTC(2024, 0, 31, 12, 0, 0)) {
  const clock = {
    t: start,
    waits: [],
    ends: [],
    now: () => clock.t,
    sleep(ms, signal) {
      clock.waits.push(ms);
      return new Promise((resolve) => {
        const end = () => {
          clock.t += ms;
          resolve();
        };
        clock.ends.push(end);
        signal?.addEventListener('abort', () => {
          const i = clock.ends.indexOf(end);
          if (i < 0) return;
          clock.ends.splice(i, 1);
          clock.waits.splice(clock.waits.lastIndexOf(ms), 1);
        }, { once: true });
      });
    },
    // Ends the latest wait (one cut short by a wake-up is over already), then lets the loop run
    // to its next one.
    async step() {
      const end = clock.ends.pop();
      clock.ends.length = 0;
      end?.();
      await settle();
    },
  };
  return clock;
}

export async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
}
