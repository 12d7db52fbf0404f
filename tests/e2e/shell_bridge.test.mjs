// The packaged page inside the real shell (its test build, under Xvfb): the bridge takes the
// native form, the window shim is there, and the main window's close request reaches the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { Shell, sleep, waitFor } from './shell/harness.mjs';

let shell;

before(async () => {
  shell = new Shell();
  await shell.loaded('main');
  await waitFor('the main module', () => shell.js('return window.pywebview !== undefined;'));
});

after(async () => {
  await shell?.stop();
});

test('inside the shell the bridge takes the native form and the shim is installed', async () => {
  const got = await shell.js(`
    return {
      shell: Object.isFrozen(window.__TOLVA_SHELL__),
      shim: ['zoom', 'set_tray', 'close_ready', 'tray_notify', 'win'].every((k) => typeof window.pywebview.api[k] === 'function'),
      canReveal: window.__ombrel.canReveal,
      closeReady: await window.pywebview.api.close_ready(),
      noShellError: document.getElementById('noshell') !== null,
    };`);
  assert.deepEqual(got, { shell: true, shim: true, canReveal: true, closeReady: true, noShellError: false });
});

test('a call larger than the bridge takes is refused, and the next call still works', async () => {
  const got = await shell.js(`
    const sh = window.__TOLVA_SHELL__;
    const big = await sh.invoke('fs_write_text', { rel: 'big.txt', text: 'a'.repeat(64 * 1024 * 1024) }).then(() => 'written', (e) => e);
    const exists = await sh.invoke('fs_exists', { rel: 'big.txt' });
    return { big, exists };`);
  assert.deepEqual(got, { big: 'malformed call', exists: false });
});

// Web engines differ in how they parse a URL of a scheme they do not know: the link parser must
// find the target "qr" and the query in both forms on this one too.
test('login links of both forms parse in the engine, and give the same check code', async () => {
  const sid = 'AbCd_ef-12';
  const key = 'q0ZkU9Hr5wW5yDqOp2D4l+7s5m7y0zjLrUwq2hF/nWs=';
  const k = encodeURIComponent(key);
  const links = [
    `ombrel://qr?s=${sid}&k=${k}`, `ombrel:qr?s=${sid}&k=${k}`, `vuzezado://qr?s=${sid}&k=${k}`,
    `VUZEZADO:qr?k=${k}&s=${sid}`, `ombrel:///qr?s=${sid}&k=${k}`, `ombrel://verify?s=${sid}&k=${k}`, `ombrel:qrx?s=${sid}&k=${k}`,
  ];
  const got = await shell.js(`
    const out = [];
    for (const text of ${JSON.stringify(links)}) {
      out.push(await window.__ombrel.api('qr_info', { text }).then((r) => r.code, (e) => e.message));
    }
    return out;`);
  const d = createHash('sha256').update(`${sid}|${key}`).digest();
  const code = String(d.readUInt32BE(0) % 10000).padStart(4, '0');
  const refused = 'Это не QR-код для входа.';
  assert.deepEqual(got, [code, code, code, code, code, refused, refused]);
});

test('the lazy links and the file entries of the page API are in place in the shell', async () => {
  const got = await shell.js(`
    const kf = window.__kf;
    const audio = new Audio('data:audio/wav;base64,');
    return {
      kf: ['file', 'stk', 'fileUrl', 'retry'].every((k) => typeof kf[k] === 'function'),
      api: ['gifUpload', 'sendBig', 'gifUrl'].every((k) => typeof window.__ombrel[k] === 'function'),
      notKey: await kf.retry('!!').then(() => 'resolved', () => 'failed'),
      replaced: !String(window.fetch).includes('[native code]'),
      plain: await (await fetch('data:text/plain,hi')).text(),
      audio: audio instanceof HTMLAudioElement && audio instanceof Audio,
      src: audio.src,
    };`);
  assert.deepEqual(got, { kf: true, api: true, notKey: 'failed', replaced: true, plain: 'hi', audio: true, src: 'data:audio/wav;base64,' });
});

test('"close-requested" reaches the page: its dialog when defined, else hiding to the tray', async () => {
  await shell.js(`
    window.__asked = 0;
    window.ombrelClose = () => { window.__asked += 1; };
    await window.__TOLVA_SHELL__.window.close();`);
  await waitFor('the close dialog', () => shell.js('return window.__asked === 1;'));
  assert.equal(await shell.js('return await window.__TOLVA_SHELL__.window.isVisible();'), true, 'the window stays');

  await shell.js(`
    delete window.ombrelClose;
    await window.pywebview.api.set_tray(true);
    await window.__TOLVA_SHELL__.window.close();`);
  await waitFor('hiding to the tray', async () => (await shell.js('return await window.__TOLVA_SHELL__.window.isVisible();')) === false);
  assert.equal(shell.proc.exitCode, null, 'still running in the tray');
});

test('with the tray flag off a close request quits the program with code 0', async () => {
  shell.js(`
    await window.pywebview.api.set_tray(false);
    await window.__TOLVA_SHELL__.window.close();`).catch(() => {});
  const end = await Promise.race([shell.exited, sleep(10_000).then(() => 'still running')]);
  assert.deepEqual(end, { code: 0, signal: null });
});
