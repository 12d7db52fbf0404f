// What the start-up benchmarks share: the process tree's memory and one start of a subject up to
// its page's load.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, chmodSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

export function tree(pid) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(name), ppid);
    } catch {
      // The process ended while the table was read.
    }
  }
  const all = [pid];
  for (let grew = true; grew; ) {
    grew = false;
    for (const [p, pp] of parents) {
      if (all.includes(pp) && !all.includes(p)) {
        all.push(p);
        grew = true;
      }
    }
  }
  return all;
}

export function pssKiB(pid) {
  let sum = 0;
  for (const p of tree(pid)) {
    try {
      const m = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (m) sum += Number(m[1]);
    } catch {
      // The process ended while the tree was measured.
    }
  }
  return sum;
}

// The web processes may still write their caches a moment after the window's process ended.
export function removeHome(dir) {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  } catch {
    // A cache written on after that is left to the temporary folder's cleaning.
  }
}

export async function once(binary, settleMs) {
  const home = mkdtempSync(join(tmpdir(), 'tolva-bench-'));
  const runtime = join(home, 'run');
  mkdirSync(runtime);
  chmodSync(runtime, 0o700);
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, XDG_DATA_HOME: join(home, 'data'),
                XDG_CACHE_HOME: join(home, 'cache'), XDG_CONFIG_HOME: join(home, 'config') };
  const started = performance.now();
  const proc = spawn(binary, [], { env, stdio: ['pipe', 'pipe', 'ignore'] });
  const loadMs = await new Promise((res, rej) => {
    let buf = '';
    proc.stdout.on('data', (d) => {
      buf += d;
      if (buf.includes('"load":"main"')) res(performance.now() - started);
    });
    proc.on('exit', () => rej(new Error(`${binary} ended before its page loaded`)));
  });
  await sleep(settleMs);
  const pss = pssKiB(proc.pid);
  proc.kill('SIGTERM');
  await new Promise((r) => proc.on('exit', r));
  removeHome(home);
  return { loadMs, pss };
}

