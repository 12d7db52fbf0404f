// The settings pages opened from the side menu, in both engines in one run: «Уведомления и звуки»
// (tile «Звуки»), «Настройки чатов» (tile «Вид чатов») and the side menu itself, ms from the
// click to interactive (the last control there and enabled, two frames painted), median and max
// of RUNS openings, each as a ratio to the side menu's opening in the same engine, and
// WebKit/Chromium. WebKitGTK is the shell's test build through WebKitWebDriver; Chromium is the
// development build of the page over tools/devbridge. Both log in to the development server on
// free loopback ports. Runs under the X server and bus that bench/run starts.
import '../../web/test/support/build_defines.js';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { uniqueName } from '../../tests/integration/support.js';
import { spawnServer } from '../../tests/devserver/server.js';
import { chromiumPage, launchChromium, serveDist } from '../../tests/e2e/page_support.mjs';
import { WebKitSession, freePort, webkitPage } from '../../tests/e2e/webkit/driver.mjs';
import { sandboxEnv, removeSandbox, waitFor } from '../../tests/e2e/shell/harness.mjs';
import { onChatScreen } from '../../tests/e2e/login_flow.mjs';

const root = path.resolve(import.meta.dirname, '../..');
const RUNS = Number(process.env.RUNS ?? 10);
const PASSWORD = 'пароль для проверки';

// In the page: one opening, timed from the click to its last control enabled and painted.
async function openOnce(which) {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const modal = document.getElementById('modal');
  modal.classList.add('hide');
  const drawer = document.getElementById('drawer');
  drawer.classList.remove('open');
  drawer.replaceChildren();
  await frame();
  const ready = (sel) => {
    const all = document.querySelectorAll(sel);
    const last = all[all.length - 1];
    return last && !last.disabled ? last : null;
  };
  const menuReady = () => ready('#drawer.open .dr-panel .dr-foot button');
  const until = async (fn) => {
    while (!fn()) await new Promise((r) => setTimeout(r, 0));
  };
  if (which !== 'menu') {
    document.getElementById('burger').click();
    await until(menuReady);
  }
  const t0 = performance.now();
  if (which === 'menu') document.getElementById('burger').click();
  else [...document.querySelectorAll('#drawer .dr-tile')].find((t) => t.textContent === which).click();
  await until(which === 'menu' ? menuReady : () => !modal.classList.contains('hide') && ready('.mdl.pv .pv-body [data-pref]'));
  await frame();
  await frame();
  return performance.now() - t0;
}

const SUBJECTS = [
  ['menu', 'side menu'],
  ['Звуки', 'Уведомления и звуки'],
  ['Вид чатов', 'Настройки чатов'],
];

async function measure(page) {
  const out = new Map(SUBJECTS.map(([k]) => [k, []]));
  for (const [k] of SUBJECTS) await page.run(openOnce, k); // warm-up
  for (let i = 0; i < RUNS; i++) for (const [k] of SUBJECTS) out.get(k).push(await page.run(openOnce, k));
  return out;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function waitLine(child, re) {
  return new Promise((resolve, reject) => {
    let seen = '';
    child.stdout.on('data', (d) => {
      seen += d;
      if (re.test(seen)) resolve();
    });
    child.once('exit', (code) => reject(new Error(`exited ${code}`)));
  });
}

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'settings-bench-'));
fs.mkdirSync(path.join(tmp, 'server'));
const server = await spawnServer({ bin: path.join(root, 'build/tools/devserver/tolva-devserver'), data: path.join(tmp, 'server') });
const children = [];
const results = new Map();
let browser;
let pageServer;
let shell;
const env = sandboxEnv();
try {
  // Chromium: the development build speaking to a devbridge of this run.
  const bridgePort = await freePort();
  const pagePort = await freePort();
  const home = path.join(tmp, 'home');
  fs.mkdirSync(path.join(home, '.vusk_office'), { recursive: true });
  fs.writeFileSync(path.join(home, '.vusk_office', 'server.json'), JSON.stringify({ host: '127.0.0.1', port: server.port, fp: server.fingerprint }));
  const tokenFile = path.join(tmp, 'devbridge.token');
  const bridge = spawn(path.join(root, 'build/tools/devbridge/tolva-devbridge'), ['--origin', `http://127.0.0.1:${pagePort}`, '--port', String(bridgePort), '--token-file', tokenFile], {
    env: { ...process.env, HOME: home, DBUS_SESSION_BUS_ADDRESS: '' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  children.push(bridge);
  await waitLine(bridge, /listening/);
  const dist = path.join(tmp, 'dist-dev');
  execFileSync('npx', ['vite', 'build', '--logLevel', 'error', '--outDir', dist, '--emptyOutDir'], {
    cwd: path.join(root, 'web'),
    env: { ...process.env, TOLVA_DEV_BRIDGE: '1', TOLVA_DEV_BRIDGE_URL: `ws://127.0.0.1:${bridgePort}/?token=${fs.readFileSync(tokenFile, 'utf8').trim()}` },
    stdio: 'inherit',
  });
  pageServer = await serveDist(dist, pagePort);
  browser = await launchChromium();
  const tab = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const chrome = chromiumPage(tab);
  await tab.goto(`http://127.0.0.1:${pagePort}/index.html`);
  await tab.waitForFunction(() => window.__ombrel?.api);
  await tab.evaluate(({ name, pw, port, fp }) => window.__ombrel.api('login', { mode: 'first', name, pw, host: '127.0.0.1', port, fp, remember: true }), {
    name: uniqueName('bc'), pw: PASSWORD, port: server.port, fp: server.fingerprint,
  });
  await tab.reload();
  await onChatScreen(chrome);
  results.set('Chromium', await measure(chrome));

  // WebKitGTK: the shell's test build on a HOME of its own.
  fs.mkdirSync(path.join(env.dir, '.vusk_office'), { recursive: true });
  fs.writeFileSync(path.join(env.dir, '.vusk_office', 'server.json'), JSON.stringify({ host: '127.0.0.1', port: server.port, fp: server.fingerprint }));
  shell = await WebKitSession.start({ env });
  const wk = webkitPage(shell);
  await waitFor('the page API', () => wk.run(() => Boolean(window.__ombrel?.api)).catch(() => false), 20000);
  await wk.run(({ name, pw, port, fp }) => window.__ombrel.api('login', { mode: 'first', name, pw, host: '127.0.0.1', port, fp, remember: true }).then(() => location.reload()), {
    name: uniqueName('bw'), pw: PASSWORD, port: server.port, fp: server.fingerprint,
  });
  await onChatScreen(wk);
  results.set('WebKitGTK', await measure(wk));

  console.log(`settings pages opened from the side menu, ms to interactive, ${RUNS} runs after one warm-up`);
  for (const [engine, byKey] of results) {
    const menu = median(byKey.get('menu'));
    for (const [k, name] of SUBJECTS) {
      const xs = byKey.get(k);
      const ratio = k === 'menu' ? '' : `  ×${(median(xs) / menu).toFixed(2)} of the side menu`;
      console.log(`${engine.padEnd(10)} ${name.padEnd(20)} median ${median(xs).toFixed(1)} ms  max ${Math.max(...xs).toFixed(1)} ms${ratio}`);
    }
  }
  for (const [k, name] of SUBJECTS) {
    const r = median(results.get('WebKitGTK').get(k)) / median(results.get('Chromium').get(k));
    console.log(`WebKit/Chromium ${name}: ${r.toFixed(2)}`);
  }
} finally {
  await shell?.stop();
  await browser?.close();
  pageServer?.close();
  for (const c of children) c.kill('SIGTERM');
  await removeSandbox(env.dir);
  server.child.kill('SIGTERM');
  await server.stopped;
  fs.rmSync(tmp, { recursive: true, force: true });
}
