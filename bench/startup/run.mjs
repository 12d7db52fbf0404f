// Start-up benchmark: time from process start to the page's load, and the memory (sum of PSS
// over the whole process tree) 5 s after load, for the program and for a bare reference window
// on the same libraries and page. Runs under the X server and bus that bench/run starts.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, chmodSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '../..');
const runs = Number(process.env.RUNS ?? 5);
const settleMs = 5000;
// The program's test build: the shipped code plus the line that reports the load.
const subjects = {
  tolva: join(root, 'build/tolva_test'),
  reference: join(root, 'build/tolva_reference_window'),
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function tree(pid) {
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

function pssKiB(pid) {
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

async function once(binary) {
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
  rmSync(home, { recursive: true, force: true });
  return { loadMs, pss };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// The subjects take turns run by run, so a change in the machine's load falls on both alike.
const samples = Object.fromEntries(Object.keys(subjects).map((name) => [name, []]));
for (const binary of Object.values(subjects)) await once(binary); // warm the page cache of the libraries
for (let i = 0; i < runs; i++) {
  // Who goes first alternates too: ABBA, not ABAB.
  const order = Object.entries(subjects);
  if (i % 2 === 1) order.reverse();
  for (const [name, binary] of order) samples[name].push(await once(binary));
}
const results = {};
for (const [name, list] of Object.entries(samples)) {
  results[name] = { loadMs: median(list.map((s) => s.loadMs)), pssMiB: median(list.map((s) => s.pss)) / 1024 };
  console.log(`${name.padEnd(10)} load ${results[name].loadMs.toFixed(0)} ms   PSS ${results[name].pssMiB.toFixed(1)} MiB   (median of ${runs}, interleaved)`);
}
const t = results.tolva, r = results.reference;
console.log(`ratio      load ${(t.loadMs / r.loadMs).toFixed(2)}   PSS ${(t.pssMiB / r.pssMiB).toFixed(2)}   (tolva / reference)`);
