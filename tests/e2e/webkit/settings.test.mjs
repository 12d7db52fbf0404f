// The notification and chat look pages in the engine users run: every setting changed through
// the pages in the shell's test build, then the shell restarted on the same HOME, and every
// value and its effect back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { DevServer, WebKitSession, webkitPage } from './driver.mjs';
import { removeSandbox, sandboxEnv, waitFor } from '../shell/harness.mjs';
import { onChatScreen } from '../login_flow.mjs';
import { settingsState } from '../settings_state.mjs';

const server = await DevServer.start();
const exec = promisify(execFile);

// A clean quit, as the desktop's session end asks for it: SIGTERM to the shell alone, and its
// end awaited, before the driver goes.
async function quitShell(s) {
  const { stdout } = await exec('pgrep', ['-P', String(s.driver.pid)]).catch(() => ({ stdout: '' }));
  const pids = stdout.split('\n').filter(Boolean).map(Number);
  for (const pid of pids) process.kill(pid, 'SIGTERM');
  await waitFor('the shell gone', () => pids.every((pid) => { try { process.kill(pid, 0); return false; } catch { return true; } }), 10000);
  await s.stop();
}

async function openShell(env) {
  const s = await WebKitSession.start({ env });
  const page = webkitPage(s);
  await waitFor('the page API', () => page.run(() => Boolean(window.__ombrel?.api)).catch(() => false), 20000);
  return { s, page };
}

// Opens a page from its side-menu tile and clicks the controls named [field, value?] in order.
const setOn = (page, tile, clicks) =>
  page.run(
    async ([label, list]) => {
      document.getElementById('modal').classList.add('hide');
      document.getElementById('burger').click();
      for (let i = 0; i < 100 && !document.querySelector('#drawer .dr-tile'); i++) await new Promise((r) => setTimeout(r, 50));
      const errors = [];
      window.addEventListener('error', (e) => errors.push(e.message));
      [...document.querySelectorAll('#drawer .dr-tile')].find((t) => t.textContent === label).click();
      if (errors.length) throw new Error(errors.join('; '));
      for (const [field, v] of list) {
        const sel = v === undefined ? `[data-pref="${field}"]` : `[data-pref="${field}"][data-v="${v}"]`;
        const el = document.querySelector(sel);
        if (!el) throw new Error(`no ${sel} on ${label}`);
        el.click();
      }
      return document.querySelectorAll('.mdl.pv [data-pref]').length;
    },
    [tile, clicks],
  );

const state = (page) => page.run(settingsState);

test('every setting of both pages survives a restart of the shell', { timeout: 90_000 }, async () => {
  const env = sandboxEnv();
  const dataDir = path.join(env.dir, '.vusk_office');
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, 'server.json'), JSON.stringify({ host: '127.0.0.1', port: server.port, fp: server.fingerprint }));
  let shell = await openShell(env);
  try {
    await shell.page.run(
      ({ port, fp }) => window.__ombrel.api('login', { mode: 'first', name: `wks${Date.now().toString(36)}`, pw: 'пароль для проверки', host: '127.0.0.1', port, fp, remember: true }).then(() => location.reload()),
      { port: server.port, fp: server.fingerprint },
    );
    await onChatScreen(shell.page);
    const shown = await setOn(shell.page, 'Звуки', [
      ['bn'], ['sound'], ['preview'], ['nDm'], ['nGrp'], ['qOn'], ['cMuted'], ['cChats'], ['os'],
      ['bnPos', 'tr'], ['bnN', '2'], ['bnSec', '10'], ['tone', 'chime'],
    ]);
    assert.ok(shown > 20, `controls on the page: ${shown}`);
    await shell.page.run(() => {
      const vol = document.querySelector('[data-pref="vol"]');
      vol.value = '25';
      vol.dispatchEvent(new Event('change'));
      const from = document.querySelector('[data-pref="qFrom"]');
      from.value = '21:30';
      from.dispatchEvent(new Event('change'));
      return true;
    });
    await setOn(shell.page, 'Вид чатов', [
      ['mode', 'ocean'], ['enter'], ['big'], ['tbReply'], ['tbReact'], ['animStk'], ['animChat'], ['animUi'], ['gloss'],
      ['dbl', 'react'], ['rail', 'bottom'], ['accent', 'rose'],
    ]);
    // The own photo as the chooser hands it over, and an own background colour.
    await shell.page.run(async () => {
      const c = document.createElement('canvas');
      c.width = 1800;
      c.height = 1200;
      const g = c.getContext('2d');
      g.fillStyle = '#336699';
      g.fillRect(0, 0, 1800, 1200);
      const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
      const input = document.querySelector('[data-pref="wallImg"]');
      const dt = new DataTransfer();
      dt.items.add(new File([blob], 'wall.png', { type: 'image/png' }));
      input.files = dt.files;
      input.dispatchEvent(new Event('change'));
      const bg = document.getElementById('c_bg');
      bg.value = '#102030';
      bg.dispatchEvent(new Event('input'));
      return true;
    });
    await waitFor('the own photo stored', () => shell.page.run(() => JSON.parse(localStorage.getItem('pref')).wall === 'img'), 10000);
    const want = await state(shell.page);
    assert.deepEqual(want.pref, {
      ...want.pref,
      bn: false, sound: false, preview: false, nDm: false, nGrp: false, qOn: true, cMuted: true, cChats: true, os: false,
      bnPos: 'tr', bnN: 2, bnSec: 10, tone: 'chime', vol: 25, qFrom: '21:30',
      enter: false, big: true, tbReply: false, tbReact: false, animStk: false, animChat: false, animUi: false, gloss: false,
      dbl: 'react', rail: 'bottom', wall: 'img',
    });
    assert.deepEqual(want.keys, { mode: 'ocean', accent: 'rose', accentHex: null, customBg: '#102030' });
    assert.equal(want.wallImg, 'data:image/jpeg;base64,');
    assert.deepEqual([want.rail, want.wall, want.acc], ['bottom', true, '#f0526e']);
    await quitShell(shell.s);

    shell = await openShell(env);
    await onChatScreen(shell.page);
    assert.deepEqual(await state(shell.page), want);
    const marks = await shell.page.run(async () => {
      document.getElementById('burger').click();
      for (let i = 0; i < 100 && !document.querySelector('#drawer .dr-tile'); i++) await new Promise((r) => setTimeout(r, 50));
      [...document.querySelectorAll('#drawer .dr-tile')].find((t) => t.textContent === 'Вид чатов').click();
      return [...document.querySelectorAll('.mdl.pv .on[data-pref]')].map((b) => `${b.dataset.pref}=${b.dataset.v}`).sort();
    });
    assert.deepEqual(marks, ['accent=rose', 'dbl=react', 'mode=ocean', 'rail=bottom', 'wall=img']);
  } finally {
    await shell.s.stop();
    await removeSandbox(env.dir);
  }
});
