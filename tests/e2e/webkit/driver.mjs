// WebKitWebDriver driving the shell's test build: a session over the W3C WebDriver protocol
// with a private HOME, free loopback ports, and everything stopped at the end.
//
// A new real-engine flow is one more `<flow>.test.mjs` beside this file (run.sh runs them all):
// `WebKitSession.start()` in its before hook, `stop()` in its after hook; a flow that needs the
// messenger server takes `DevServer.start()`, a server of its own on free ports with a fresh
// data folder, stopped when the file ends (scripts/test.d/55-webkit.sh sets DEVSERVER_BIN).
import { spawn } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { removeSandbox, sandboxEnv, testBinary, sleep } from '../shell/harness.mjs';

export { DevServer } from '../../integration/support.js';

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => (port === 7777 ? freePort().then(resolve, reject) : resolve(port)));
    });
  });
}

// The W3C "Unicode" values of the keys the tests press.
export const Key = Object.freeze({ F5: '\ue035', Control: '\ue009', Escape: '\ue00c', Enter: '\ue007', Tab: '\ue004' });

export class WebKitSession {
  // A HOME the caller gives stays for the caller (a restart on the same one); one made here goes at stop().
  static async start({ env, args = [] } = {}) {
    const own = !env;
    env ??= sandboxEnv();
    const port = await freePort();
    // A process group of its own: stopping it stops the program it started too.
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=local'], {
      env: env.env,
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    let log = '';
    driver.stdout.on('data', (d) => (log += d));
    driver.stderr.on('data', (d) => (log += d));
    const s = new WebKitSession(port, driver, env, () => log);
    s.ownHome = own;
    await s.waitReady();
    const caps = {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: testBinary, args: ['--automation', ...args] },
        },
      },
    };
    const created = await s.request('POST', '/session', caps);
    s.id = created.sessionId;
    return s;
  }

  constructor(port, driver, env, log) {
    this.base = `http://127.0.0.1:${port}`;
    this.driver = driver;
    this.env = env;
    this.log = log;
    this.id = null;
    this.exited = new Promise((r) => driver.on('exit', r));
  }

  async waitReady() {
    const end = Date.now() + 15000;
    for (;;) {
      try {
        const status = await this.request('GET', '/status');
        if (status.ready !== false) return;
      } catch {
        // not listening yet
      }
      if (Date.now() > end) throw new Error(`WebKitWebDriver did not start:\n${this.log()}`);
      await sleep(100);
    }
  }

  async request(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) {
      const e = new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
      e.webdriver = json.value?.error;
      throw e;
    }
    return json.value;
  }

  cmd(method, path, body) {
    return this.request(method, `/session/${this.id}${path}`, body);
  }

  // Runs an async function body in the current window and gives its JSON result.
  js(body, args = []) {
    return this.cmd('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1]; (async () => { ${body} })().then(done, (e) => done({ __error: String(e && e.message || e) }));`,
      args,
    }).then((v) => {
      if (v && typeof v === 'object' && '__error' in v) throw new Error(v.__error);
      return v;
    });
  }

  handles() {
    return this.cmd('GET', '/window/handles');
  }

  current() {
    return this.cmd('GET', '/window');
  }

  switchTo(handle) {
    return this.cmd('POST', '/window', { handle });
  }

  rect() {
    return this.cmd('GET', '/window/rect');
  }

  async find(css) {
    const el = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return Object.values(el)[0];
  }

  click(element) {
    return this.cmd('POST', `/element/${element}/click`, {});
  }

  // Presses keys with the keyboard as one action sequence: each entry is a key or a chord.
  async press(...chords) {
    const actions = [];
    for (const chord of chords) {
      const keys = Array.isArray(chord) ? chord : [chord];
      for (const k of keys) actions.push({ type: 'keyDown', value: k });
      for (const k of [...keys].reverse()) actions.push({ type: 'keyUp', value: k });
    }
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.cmd('DELETE', '/actions');
  }

  async stop() {
    if (this.id) await this.request('DELETE', `/session/${this.id}`).catch(() => {});
    this.id = null;
    const group = (signal) => {
      try {
        process.kill(-this.driver.pid, signal);
      } catch {
        // already gone
      }
    };
    group('SIGTERM');
    await Promise.race([this.exited, sleep(5000)]);
    group('SIGKILL');
    if (this.ownHome) await removeSandbox(this.env.dir);
  }
}

// The driver of the shared login flows (../login_flow.mjs) for the current window of a session.
export function webkitPage(s) {
  const run = (fn, arg) => s.js(`return (${fn})(${JSON.stringify(arg ?? null)});`);
  return {
    run,
    fill: (sel, text) =>
      run(([q, t]) => {
        const el = document.querySelector(q);
        el.focus();
        el.value = t;
        el.dispatchEvent(new Event('input', { bubbles: true }));
        return true;
      }, [sel, text]),
    press: (key) => s.press(Key[key]),
    check: (sel) =>
      run((q) => {
        const el = document.querySelector(q);
        if (!el.checked) el.click();
        return el.checked;
      }, sel),
    screenshot: async (file) => writeFile(file, Buffer.from(await s.cmd('GET', '/screenshot'), 'base64')),
  };
}
