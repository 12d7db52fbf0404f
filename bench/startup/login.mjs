// Start-up to a usable screen: from process start to the login card ready for typing (its main
// button enabled, the focus in the e-mail field) on a fresh data folder, and to the chat screen
// after a remembered login; with the PSS of the whole process tree 5 s after that login. Each
// figure is also given as a ratio to the reference window's bare page load, measured in the same
// run, turn about with the program. Runs under the X server and bus that bench/run starts; the
// development server runs on free loopback ports with a folder of its own.
import { cpSync, mkdtempSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Shell, sandboxEnv } from '../../tests/e2e/shell/harness.mjs';
import { controlAt, readToken, spawnServer } from '../../tests/devserver/server.js';
import { median, once, pssKiB, removeHome, sleep } from './measure.mjs';

const root = resolve(import.meta.dirname, '../..');
const runs = Number(process.env.RUNS ?? 5);
const settleMs = 5000;
const reference = join(root, 'build/tolva_reference_window');

// Waits in the page until `cond` (an expression) holds.
const until = (cond) => `while (!(${cond})) await new Promise((r) => setTimeout(r, 5)); return true;`;
const LOGIN_READY = "(() => { const go = document.getElementById('go'); return go && !go.disabled && !document.body.classList.contains('booting') && document.activeElement?.id === 'f_email'; })()";
const CHAT_SHOWN = "!document.getElementById('app').classList.contains('hide') && document.getElementById('login').classList.contains('hide') && !document.body.classList.contains('booting')";

async function stop(shell) {
  shell.proc.kill('SIGTERM');
  await Promise.race([shell.exited, sleep(5000)]);
  if (shell.proc.exitCode === null && shell.proc.signalCode === null) shell.proc.kill('SIGKILL');
  removeHome(shell.sandbox.dir);
}

// One start of the program on `home` (copied, so every run starts from the same files) up to
// `cond`; gives the time to it and, after the settling wait, the PSS.
async function start(home, cond, { pss = false } = {}) {
  const env = sandboxEnv();
  if (home) cpSync(home, env.dir, { recursive: true, filter: (src) => !src.startsWith(join(home, 'run')) });
  const started = performance.now();
  const shell = new Shell(env);
  try {
    await shell.loaded();
    await shell.js(until(cond));
    const ms = performance.now() - started;
    if (!pss) return { ms };
    await sleep(settleMs);
    return { ms, pss: pssKiB(shell.pid) };
  } finally {
    await stop(shell);
  }
}

// A home whose data folder knows the server and remembers a signed-up account.
async function rememberedHome(server) {
  const env = sandboxEnv();
  const home = mkdtempSync(join(tmpdir(), 'tolva-bench-home-'));
  const data = join(env.dir, '.vusk_office');
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, 'server.json'), JSON.stringify({ host: '127.0.0.1', port: server.port, fp: server.fingerprint }));
  const shell = new Shell(env);
  const set = (id, v) => `document.getElementById('${id}').value = ${JSON.stringify(v)};`;
  const click = "document.getElementById('go').click();";
  try {
    await shell.loaded();
    await shell.js(until(LOGIN_READY));
    const email = 'bench@example.test';
    await shell.js(`${set('f_email', email)} ${click} ${until("document.getElementById('f_code')")}`);
    const { code } = await controlAt({ controlPort: server.controlPort, token: readToken(server.data) }, 'email_code', { email });
    await shell.js(`${set('f_code', code)} ${click} ${until("document.getElementById('f_saved')")}`);
    await shell.js(`${set('f_name', 'bench')} ${set('f_pw', 'bench password 1')} document.getElementById('f_saved').checked = true; ${click} ${until(CHAT_SHOWN)}`);
    await sleep(500);
    cpSync(env.dir, home, { recursive: true, filter: (src) => !src.startsWith(join(env.dir, 'run')) });
  } finally {
    await stop(shell);
  }
  return home;
}

const serverData = mkdtempSync(join(tmpdir(), 'tolva-bench-server-'));
const server = await spawnServer({ bin: join(root, 'build/tools/devserver/tolva-devserver'), data: serverData });
let home;
try {
  home = await rememberedHome(server);
  const samples = { reference: [], login: [], chat: [], pss: [] };
  await once(reference, 0); // warm the page cache of the libraries
  await start(null, LOGIN_READY);
  for (let i = 0; i < runs; i++) {
    const turn = [
      async () => samples.reference.push((await once(reference, 0)).loadMs),
      async () => samples.login.push((await start(null, LOGIN_READY)).ms),
      async () => {
        const r = await start(home, CHAT_SHOWN, { pss: true });
        samples.chat.push(r.ms);
        samples.pss.push(r.pss);
      },
    ];
    if (i % 2 === 1) turn.reverse();
    for (const step of turn) await step();
  }
  const ref = median(samples.reference);
  const line = (name, xs) => {
    const m = median(xs);
    const max = Math.max(...xs);
    console.log(`${name.padEnd(24)} median ${m.toFixed(0)} ms (${(m / ref).toFixed(2)}×)   max ${max.toFixed(0)} ms (${(max / ref).toFixed(2)}×)`);
  };
  console.log(`reference bare load       median ${ref.toFixed(0)} ms   max ${Math.max(...samples.reference).toFixed(0)} ms`);
  line('login screen interactive', samples.login);
  line('chat after remembered', samples.chat);
  const mib = samples.pss.map((k) => k / 1024);
  console.log(`PSS after login           median ${median(mib).toFixed(1)} MiB   max ${Math.max(...mib).toFixed(1)} MiB   (${runs} runs)`);
} finally {
  server.child.kill('SIGTERM');
  await server.stopped;
  rmSync(serverData, { recursive: true, force: true });
  if (home) rmSync(home, { recursive: true, force: true });
}
