// Starts the test build of the shell with a private HOME and runtime folder, drives its pages
// through the test build's standard-input channel and looks at its windows with the X tools.
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, chmodSync, readdirSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

export const root = resolve(import.meta.dirname, '../../..');
export const testBinary = join(root, 'build/tolva_test');
export const shippedBinary = join(root, 'build/tolva');
export const watcherBinary = join(root, 'build/sni_watcher_stub');
const run = promisify(execFile);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function x(cmd, ...args) {
  const { stdout } = await run(cmd, args, { encoding: 'utf8' });
  return stdout.trim();
}

export async function waitFor(what, check, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export function sandboxEnv(extra = {}) {
  const home = mkdtempSync(join(tmpdir(), 'tolva-shell-'));
  const runtime = join(home, 'run');
  mkdirSync(runtime);
  chmodSync(runtime, 0o700);
  return {
    dir: home,
    env: {
      ...process.env,
      HOME: home,
      XDG_RUNTIME_DIR: runtime,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CACHE_HOME: join(home, '.cache'),
      ...extra,
    },
  };
}

// A child process that speaks one JSON object a line on its standard output.
class JsonLineProcess {
  constructor(binary, args, env) {
    this.lines = [];
    this.waiters = [];
    this.stderr = '';
    this.proc = spawn(binary, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.exited = new Promise((res) => this.proc.on('exit', (code, signal) => res({ code, signal })));
    let buf = '';
    this.proc.stdout.setEncoding('utf8');
    this.proc.stdout.on('data', (d) => {
      buf += d;
      for (let nl; (nl = buf.indexOf('\n')) >= 0; ) {
        const line = buf.slice(0, nl);
        buf = buf.slice(nl + 1);
        let msg;
        try {
          msg = JSON.parse(line);
        } catch {
          continue;
        }
        this.lines.push(msg);
        for (const w of [...this.waiters]) {
          if (w.match(msg)) {
            this.waiters.splice(this.waiters.indexOf(w), 1);
            w.resolve(msg);
          }
        }
      }
    });
    this.proc.stderr.setEncoding('utf8');
    this.proc.stderr.on('data', (d) => {
      this.stderr += d;
    });
  }

  message(match, timeoutMs = 15000) {
    const seen = this.lines.find(match);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const w = { match, resolve };
      this.waiters.push(w);
      setTimeout(() => {
        const i = this.waiters.indexOf(w);
        if (i >= 0) {
          this.waiters.splice(i, 1);
          reject(new Error(`no matching message in ${timeoutMs} ms; stderr:\n${this.stderr.slice(-2000)}`));
        }
      }, timeoutMs).unref();
    });
  }
}

export class Shell extends JsonLineProcess {
  constructor(env = sandboxEnv()) {
    super(testBinary, [], env.env);
    this.sandbox = env;
    this.nextId = 1;
  }

  get pid() {
    return this.proc.pid;
  }

  loaded(label = 'main') {
    return this.message((m) => m.load === label);
  }

  // Runs an async function body in the page of window `label` and gives its JSON result.
  async js(body, label = 'main') {
    const id = this.nextId++;
    this.proc.stdin.write(JSON.stringify({ id, label, js: body }) + '\n');
    const m = await this.message((msg) => msg.id === id);
    if ('err' in m) throw new Error(`page script failed: ${m.err}`);
    return m.ok;
  }

  // The visible top-level X window of this process's main window. Other shells run at the same
  // time (each test group starts its own at load), so the search must match the pid AND the name:
  // xdotool joins its conditions with "or" unless told --all.
  async window() {
    const ids = await waitFor('the main window', async () => {
      try {
        const out = await x('xdotool', 'search', '--all', '--onlyvisible', '--pid', String(this.pid), '--name', '^Tolva$');
        const found = out.split('\n').filter(Boolean);
        return found.length > 0 ? found : undefined;
      } catch {
        return undefined;
      }
    });
    if (ids.length !== 1) throw new Error(`expected one main window of pid ${this.pid}, found ${ids.join(', ')}`);
    return ids[0];
  }

  async stop() {
    const children = this.pid ? await descendants(this.pid) : [];
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      this.proc.kill('SIGTERM');
      await Promise.race([this.exited, sleep(5000)]);
      if (this.proc.exitCode === null) this.proc.kill('SIGKILL');
    }
    // A web process left behind by a killed shell would go on writing its caches into the
    // sandbox; none may outlive the test.
    for (const pid of children) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    await removeSandbox(this.sandbox.dir);
  }
}

// Every process started with `home` as its HOME. WebKit's helper processes are found this way
// even once a stopped shell has left them to init, where no parent link leads to them.
export function sandboxProcesses(home) {
  const want = `HOME=${home}\0`;
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${name}/environ`, 'latin1').includes(want)) found.push(Number(name));
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

// Ends whatever still runs in a test's private HOME, waits for it to be gone, then removes the
// folder: a web process left writing its shader cache would otherwise refill it under rm.
export async function removeSandbox(home) {
  const end = Date.now() + 10000;
  for (let left = sandboxProcesses(home); left.length > 0; left = sandboxProcesses(home)) {
    for (const pid of left) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    const alive = left.filter((pid) => existsSync(`/proc/${pid}`) && !isZombie(pid));
    if (alive.length === 0) break;
    if (Date.now() > end) throw new Error(`processes ${alive.join(', ')} outlived the test in ${home}`);
    await sleep(50);
  }
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

function isZombie(pid) {
  try {
    return /\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'latin1'));
  } catch {
    return true;
  }
}

// Child processes of `pid`, all levels down.
export async function descendants(pid) {
  let out = '';
  try {
    out = await x('ps', '-e', '-o', 'pid=,ppid=');
  } catch {
    return [];
  }
  const children = new Map();
  for (const line of out.split('\n')) {
    const [p, pp] = line.trim().split(/\s+/).map(Number);
    if (!children.has(pp)) children.set(pp, []);
    children.get(pp).push(p);
  }
  const all = [];
  const walk = (p) => {
    for (const c of children.get(p) ?? []) {
      all.push(c);
      walk(c);
    }
  };
  walk(pid);
  return all;
}

// The stand-in for a panel's tray watcher on the session bus (tests/e2e/shell/sni_watcher_stub.cpp).
// Its lines: {ready}, then {registered} or {refused} with the item's bus name for each registration.
export class Watcher extends JsonLineProcess {
  constructor(...args) {
    super(watcherBinary, args, process.env);
  }

  ready() {
    return this.message((m) => 'ready' in m, 5000);
  }

  // Closing its input ends it; the bus then drops its name.
  async stop() {
    this.proc.stdin.end();
    await Promise.race([this.exited, sleep(5000)]);
    if (this.proc.exitCode === null) this.proc.kill('SIGKILL');
  }
}

// One method call on the session bus, with gdbus; the reply in GVariant text.
export function busCall(dest, path, method, ...args) {
  return x('gdbus', 'call', '--session', '--timeout', '5', '--dest', dest, '--object-path', path, '--method', method, '--', ...args);
}

export async function busNameOwned(name) {
  const r = await busCall('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', name);
  return r === '(true,)';
}
