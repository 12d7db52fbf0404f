// The login screens in the engine users run: the shell's test build driven through
// WebKitWebDriver, with a private HOME (no Secret Service on the step's bus, so the login is
// remembered under the 0600 key file) and a development server of this file's own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { DevServer, WebKitSession, webkitPage } from './driver.mjs';
import { removeSandbox, sandboxEnv, waitFor } from '../shell/harness.mjs';
import * as flow from '../login_flow.mjs';

const { SCREENSHOTS } = process.env;
const { PASSWORD, ready, waitText, textOf, focusedId } = flow;
// Stopped, its folder removed, when the file ends.
const server = await DevServer.start();
let counter = 0;
const unique = (prefix) => `${prefix}${++counter}${Math.random().toString(16).slice(2, 6)}`;
const control = (op, args) => server.control(op, args);

// A shell on `home` (a fresh one unless given), its data folder holding the server when asked.
async function openShell({ home, withServer = true } = {}) {
  const env = home ?? sandboxEnv();
  const dataDir = path.join(env.dir, '.vusk_office');
  fs.mkdirSync(dataDir, { recursive: true });
  if (withServer) fs.writeFileSync(path.join(dataDir, 'server.json'), JSON.stringify({ host: '127.0.0.1', port: server.port, fp: server.fingerprint }));
  const s = await WebKitSession.start({ env });
  const page = webkitPage(s);
  const shell = { s, page, env, dataDir, vaultOf: (name) => path.join(dataDir, name, 'vault.json') };
  shell.shoot = (name) => flow.shoot(page, SCREENSHOTS, 'webkit', name);
  return shell;
}

const closeShell = (shell) => shell.s.stop();
const dropHome = (shell) => removeSandbox(shell.env.dir);
const allTexts = (page, sel) => page.run((q) => [...document.querySelectorAll(q)].map((e) => e.textContent), sel);
const visible = (page, sel) => page.run((q) => { const e = document.querySelector(q); return Boolean(e) && !e.classList.contains('hide'); }, sel);

test('a sign-up by e-mail in the shell, then a restart opens the chat at once, then a returning login', async () => {
  await control('clear_knobs');
  const first = await openShell();
  const { page } = first;
  const name = unique('wk');
  const email = `${name}@example.test`;
  let again;
  try {
    await ready(page, 'Получить код', 'f_email');
    assert.equal(await textOf(page, '#form .eyebrow'), 'ШАГ 1 ИЗ 3');
    assert.equal(await textOf(page, '#form h2'), 'Твоя почта');
    assert.equal(await textOf(page, '#form .sub'), 'Пришлём код подтверждения на email.');
    assert.deepEqual(await allTexts(page, '#alt button'), ['У меня уже есть аккаунт', 'Войти по QR-коду', '⚙ Сервер']);
    assert.equal(await visible(page, '#lerr'), false);
    await first.shoot('step1');

    await page.fill('#f_email', 'no-at-sign');
    await page.press('Enter');
    await waitText(page, '#lerr', 'Впиши адрес почты.');
    await page.fill('#f_email', email);
    await page.press('Enter');
    await ready(page, 'Продолжить', 'f_code');
    assert.equal(await textOf(page, '#form .sub'), `Мы отправили код на ${email} (загляни и в «Спам»).`);
    assert.equal(await textOf(page, '#form .sub b'), email);
    assert.equal(await page.run(() => document.querySelectorAll('#form .steps i.done').length), 2);
    await first.shoot('step2');
    for (const bad of ['123', '12a4']) {
      await page.fill('#f_code', bad);
      await page.press('Enter');
      await waitText(page, '#lerr', 'Введи код из письма (только цифры).');
    }
    const { code } = await control('email_code', { email });
    await page.fill('#f_code', code);
    await page.press('Enter');
    await ready(page, 'Создать аккаунт и войти', 'f_name');
    assert.equal(await textOf(page, '#form h2'), 'Создай профиль');
    assert.deepEqual(await page.run(() => [document.getElementById('f_rem').checked, document.getElementById('f_saved').checked]), [true, false]);
    await first.shoot('step3');
    for (const [fields, want] of flow.profileChecks(name)) {
      await page.fill('#f_name', fields.name);
      await page.fill('#f_pw', fields.pw);
      await page.press('Enter');
      await waitText(page, '#lerr', want);
    }
    assert.equal(fs.existsSync(first.vaultOf(name)), false, 'no check left a vault');
    await page.check('#f_saved');
    await page.press('Enter');
    await flow.onChatScreen(page);
    assert.ok(fs.existsSync(first.vaultOf(name)));
    assert.ok(fs.existsSync(path.join(first.dataDir, 'session.json')), 'remembered');
    await first.shoot('chat');
    await closeShell(first);

    // The remembered login is sealed under the key file, which only this user may read.
    const key = path.join(first.env.dir, '.config/tolva/master.key');
    assert.equal(fs.statSync(key).mode & 0o777, 0o600);

    // A restart: the chat screen at once, the login card never shown.
    again = await openShell({ home: first.env });
    const p2 = again.page;
    const early = await waitFor('the page', () => p2.run(() => {
      if (!document.getElementById('login')) return null;
      window.__loginSeen = false;
      const check = () => {
        const login = document.getElementById('login');
        if (login && !document.body.classList.contains('booting') && !login.classList.contains('hide')) window.__loginSeen = true;
      };
      check();
      new MutationObserver(check).observe(document, { subtree: true, attributes: true, childList: true });
      return { booting: document.body.classList.contains('booting') };
    }).catch(() => null), 20000);
    await flow.onChatScreen(p2);
    assert.equal(early.booting, true, 'looked in time: the page was still on its splash');
    assert.equal(await p2.run(() => window.__loginSeen), false, 'the login card showed');
    assert.equal(await p2.run(() => document.body.classList.contains('booting')), false);

    // Logging out forgets the login: the returning-user view with the name filled in.
    await p2.run(flow.logOutFn);
    await ready(p2, 'Войти', 'f_name');
    assert.equal(await p2.run(() => document.getElementById('f_name').value), name);
    assert.equal(await textOf(p2, '#form h2'), 'Войди в аккаунт');
    assert.equal(fs.existsSync(path.join(again.dataDir, 'session.json')), false);
    await again.shoot('returning');

    const vault = fs.readFileSync(again.vaultOf(name));
    await p2.fill('#f_pw', 'wrong password');
    await p2.press('Enter');
    await waitText(p2, '#lerr', 'Неверный пароль. Если забыл — нажми «Забыл пароль».');
    await ready(p2, 'Войти', 'f_pw');
    assert.deepEqual(fs.readFileSync(again.vaultOf(name)), vault);
    await p2.fill('#f_pw', PASSWORD);
    await p2.press('Enter');
    await flow.onChatScreen(p2);
    const files = fs.readdirSync(again.dataDir, { recursive: true }).map((f) => path.join(again.dataDir, f)).filter((f) => fs.statSync(f).isFile());
    for (const f of files) assert.equal(fs.readFileSync(f).includes(PASSWORD), false, f);
  } finally {
    await closeShell(first);
    if (again) await closeShell(again);
    await dropHome(first);
  }
});

test('the server window in the shell: pasted lines, the fingerprint kept in its compared form or refused, then used', async () => {
  await control('clear_knobs');
  const shell = await openShell({ withServer: false });
  const { page, s } = shell;
  const serverFile = path.join(shell.dataDir, 'server.json');
  try {
    await ready(page, 'Получить код', 'f_email');
    assert.equal(await textOf(page, '#form .err'), 'Сервер не настроен. Указать сервер');
    await page.press('Enter');
    await waitText(page, '#lerr', 'Сервер не настроен.');
    await shell.shoot('no-server');

    await s.click(await s.find('#srvLink'));
    await flow.waitIn(page, 'the server window', () => document.activeElement?.id === 'sv_t');
    assert.equal(await page.run(() => document.getElementById('sv_p').value), '7777');
    await s.click(await s.find('#modal details.more summary'));
    // The button moves down as the section opens: click it only once the field is laid out.
    await flow.waitIn(page, 'the fingerprint field shown', () => document.querySelector('#modal details.more')?.open && document.getElementById('sv_f').offsetParent !== null);
    await page.fill('#sv_f', 'not a fingerprint');
    // Enter in the field saves as the button does; a pointer click can land while the window
    // still lays itself out.
    await page.press('Enter');
    await waitText(page, '#sv_e', flow.BAD_FINGERPRINT);
    assert.equal(fs.existsSync(serverFile), false, 'a refused fingerprint is not saved');

    const { colons, text } = flow.pastedServer(server);
    await page.fill('#sv_t', text);
    assert.deepEqual(await page.run(() => ['sv_h', 'sv_p', 'sv_f'].map((id) => document.getElementById(id).value)), ['127.0.0.1', String(server.port), colons]);
    await shell.shoot('server');
    await page.fill('#sv_h', '127.0.0.1');
    await page.press('Enter');
    await flow.waitIn(page, 'the window closed', () => document.getElementById('modal').classList.contains('hide'));
    assert.deepEqual(JSON.parse(fs.readFileSync(serverFile, 'utf8')), { host: '127.0.0.1', port: server.port, fp: server.fingerprint });
    await flow.waitIn(page, 'the toast', () => [...document.querySelectorAll('.toast')].some((t) => t.textContent === '✓ Сервер сохранён'));
    assert.equal(await page.run(() => document.querySelectorAll('#form .err').length), 0, 'the view is drawn again with the server');

    // The QR login window draws its code and polls until it is closed.
    await flow.qrWindowPolls(page, () => shell.shoot('qr-code'), () => shell.shoot('qr-login'));

    // The page's own camera question, and after a while too: the engine may hand out a new
    // navigator.mediaDevices.
    await page.run(async () => {
      await new Promise((r) => setTimeout(r, 1000));
      window.__perm = navigator.mediaDevices.getUserMedia({ video: true }).then(() => 'granted', (e) => [e.name, e.message]);
      return true;
    });
    await waitText(page, '#modal .mdl h3', 'Доступ к камере и микрофону');
    await shell.shoot('permission');
    await page.press('Escape');
    assert.deepEqual(await page.run(() => window.__perm), ['NotAllowedError', 'Доступ к камере не разрешён']);

    // The saved server is the one used: the code request reaches it.
    const email = `${unique('sv')}@example.test`;
    await page.fill('#f_email', email);
    await page.press('Enter');
    await ready(page, 'Продолжить', 'f_code');
    assert.match((await control('email_code', { email })).code, /^\d+$/);
    assert.equal(await focusedId(page), 'f_code');

    // The invitation form and the plain login, as a join link opens them.
    await page.run(() => window.applyJoin({ host: 'h.example', port: '7001', inv: '', fp: '' }));
    await ready(page, 'Зарегистрироваться', 'f_name');
    await shell.shoot('invitation');
    await s.click(await s.find('#alt button'));
    await ready(page, 'Войти', 'f_name');
    await shell.shoot('plain-login');
  } finally {
    await closeShell(shell);
    await dropHome(shell);
  }
});
