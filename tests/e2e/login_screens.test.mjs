// The login screens in headless Chromium: the development build of the page against
// tools/devbridge and a development server of this file's own, which it can kill and start again.
//
// Needs what scripts/test.d/40-page.sh provides: DEVBRIDGE_HOME, PAGE_PORT and DIST_DEV (as for
// page_bridge.test.mjs), DEVSERVER_BIN; SCREENSHOTS, when set, is where the screens are saved.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { controlAt, readToken, spawnServer } from '../devserver/server.js';
import { chromiumPage, launchChromium, serveDist } from './page_support.mjs';
import * as flow from './login_flow.mjs';

const { DEVBRIDGE_HOME, PAGE_PORT, DIST_DEV, DEVSERVER_BIN, SCREENSHOTS } = process.env;
const { PASSWORD } = flow;

let dataDir;
let serverData;
let server;
let pageServer;
let browser;
let origin;
let counter = 0;
const consoleLines = [];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const unique = (prefix) => `${prefix}${++counter}${Math.random().toString(16).slice(2, 6)}`;
const control = (op, args = {}) => controlAt({ controlPort: server.controlPort, token: readToken(serverData) }, op, args);

async function startServer() {
  server = await spawnServer({ bin: DEVSERVER_BIN, data: serverData, port: server?.port ?? 0, controlPort: server?.controlPort ?? 0 });
}

async function restartServer() {
  for (let tries = 0; ; tries++) {
    try {
      await startServer();
      return;
    } catch (e) {
      if (tries > 50) throw e;
      await sleep(100);
    }
  }
}

async function killServer() {
  server.child.kill('SIGKILL');
  await server.stopped;
}

// A data folder holding only the chosen server, as after a fresh install with it set.
function freshData({ withServer = true } = {}) {
  for (const name of fs.readdirSync(dataDir)) fs.rmSync(path.join(dataDir, name), { recursive: true, force: true });
  if (withServer) fs.writeFileSync(path.join(dataDir, 'server.json'), JSON.stringify({ host: '127.0.0.1', port: server.port, fp: server.fingerprint }));
}

const vaultOf = (name) => path.join(dataDir, name, 'vault.json');

before(async () => {
  assert.ok(DEVBRIDGE_HOME && PAGE_PORT && DIST_DEV && DEVSERVER_BIN, 'DEVBRIDGE_HOME, PAGE_PORT, DIST_DEV and DEVSERVER_BIN are needed');
  dataDir = path.join(DEVBRIDGE_HOME, '.vusk_office');
  fs.mkdirSync(dataDir, { recursive: true });
  serverData = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-page-server.'));
  await startServer();
  pageServer = await serveDist(path.resolve(DIST_DEV), Number(PAGE_PORT));
  origin = `http://127.0.0.1:${PAGE_PORT}`;
  browser = await launchChromium();
});

after(async () => {
  if (dataDir) freshData({ withServer: false });
  await browser?.close();
  pageServer?.close();
  if (server && !server.exited) await killServer();
  fs.rmSync(serverData, { recursive: true, force: true });
});

// A fresh browser profile on the page; `watch` records whether the login card ever showed.
async function openPage({ watch = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e));
  page.on('console', (m) => consoleLines.push(m.text()));
  if (watch) {
    await page.addInitScript(() => {
      window.__loginSeen = false;
      const check = () => {
        const login = document.getElementById('login');
        if (login && !document.body.classList.contains('booting') && !login.classList.contains('hide')) window.__loginSeen = true;
      };
      new MutationObserver(check).observe(document, { subtree: true, attributes: true, childList: true });
    });
  }
  await page.goto(`${origin}/index.html`);
  return page;
}

async function closePage(page) {
  assert.deepEqual(page.errors.map(String), []);
  await page.context().close();
}

const context = (page) => page.context();
const text = (page, sel) => page.locator(sel).innerText();
const pw = chromiumPage;
const focusedId = (page) => flow.focusedId(pw(page));
const waitText = (page, sel, want) => flow.waitText(pw(page), sel, want);
const shoot = (page, name) => flow.shoot(pw(page), SCREENSHOTS, 'chromium', name);
const ready = (page, label, field) => flow.ready(pw(page), label, field);
const toStep3 = (page, email) => flow.toStep3(pw(page), email, control);
const fillStep3 = (page, name, password) => flow.fillStep3(pw(page), name, password);
const onChatScreen = (page) => flow.onChatScreen(pw(page));

// A fresh data folder, no fault knobs, and the page on the first step.
async function firstStep({ withServer = true } = {}) {
  freshData({ withServer });
  await control('clear_knobs');
  const page = await openPage();
  await ready(page, 'Получить код', 'f_email');
  return page;
}

test('a sign-up by e-mail walks its three steps with their texts and checks, and ends on the chat screen', async () => {
  const page = await firstStep();
  const name = unique('anna');
  const email = `${name}@example.test`;
  assert.equal(await text(page, '#form .eyebrow'), 'ШАГ 1 ИЗ 3');
  await page.keyboard.press('Control+KeyK');
  assert.equal(await focusedId(page), 'f_email', 'no shortcut before login');
  assert.equal(await text(page, '#form h2'), 'Твоя почта');
  assert.equal(await text(page, '#form .sub'), 'Пришлём код подтверждения на email.');
  assert.deepEqual(await page.locator('#alt button').allInnerTexts(), ['У меня уже есть аккаунт', 'Войти по QR-коду', '⚙ Сервер']);
  assert.equal(await page.locator('#lerr').isHidden(), true);
  await shoot(page, 'step1');

  await page.fill('#f_email', 'no-at-sign');
  await page.keyboard.press('Enter');
  await waitText(page, '#lerr', 'Впиши адрес почты.');
  assert.equal(await text(page, '#go'), 'Получить код');

  await page.fill('#f_email', email);
  await page.keyboard.press('Enter');
  await ready(page, 'Продолжить', 'f_code');
  assert.equal(await text(page, '#form .sub'), `Мы отправили код на ${email} (загляни и в «Спам»).`);
  assert.equal(await text(page, '#form .sub b'), email);
  assert.equal(await page.locator('#form .steps i.done').count(), 2);
  await shoot(page, 'step2');
  for (const bad of ['123', '12a4']) {
    await page.fill('#f_code', bad);
    await page.keyboard.press('Enter');
    await waitText(page, '#lerr', 'Введи код из письма (только цифры).');
  }
  const { code } = await control('email_code', { email });
  await page.fill('#f_code', code);
  await page.keyboard.press('Enter');
  await ready(page, 'Создать аккаунт и войти', 'f_name');
  assert.equal(await text(page, '#form h2'), 'Создай профиль');
  assert.equal(await page.locator('#f_rem').isChecked(), true);
  assert.equal(await page.locator('#f_saved').isChecked(), false);
  await shoot(page, 'step3');

  const checks = flow.profileChecks(name);
  for (const [fields, want] of checks) {
    await page.fill('#f_name', fields.name);
    await page.fill('#f_pw', fields.pw);
    await page.focus('#f_pw');
    await page.keyboard.press('Enter');
    await waitText(page, '#lerr', want);
  }
  assert.equal(fs.existsSync(vaultOf(name)), false, 'no check left a vault');
  await page.check('#f_saved');
  await page.keyboard.press('Enter');
  await onChatScreen(page);
  assert.ok(fs.existsSync(vaultOf(name)));
  assert.ok(fs.existsSync(path.join(dataDir, 'session.json')), 'remembered');
  await shoot(page, 'chat');

  // After login Ctrl+K reaches the chat search; before it (below) it does nothing.
  await page.keyboard.press('Control+KeyK');
  assert.equal(await focusedId(page), 'qs');

  // Links of message text go to the controller's "open_url", never to the page.
  const opened = await page.evaluate(async () => {
    const calls = [];
    const api = window.__ombrel.api;
    window.__ombrel.api = (name, body) => {
      calls.push([name, body]);
      return name === 'open_url' ? Promise.resolve({}) : api(name, body);
    };
    const a = document.createElement('a');
    a.className = 'rl';
    a.href = 'https://example.invalid/a?b=1&c=2';
    a.target = '_blank';
    a.textContent = 'ссылка';
    document.getElementById('msgs').append(a);
    a.click();
    await new Promise((r) => setTimeout(r, 50));
    return { calls };
  });
  assert.deepEqual(opened.calls, [['open_url', { url: 'https://example.invalid/a?b=1&c=2' }]]);
  assert.equal(context(page).pages().length, 1, 'no page was opened');
  await closePage(page);

  // A remembered login goes straight to the chat screen: the login card never shows.
  const again = await openPage({ watch: true });
  await onChatScreen(again);
  assert.equal(await again.evaluate(() => window.__loginSeen), false);
  assert.equal(await again.evaluate(() => document.body.classList.contains('booting')), false);

  // Logging out forgets the login and reloads on the returning-user view, the name filled in.
  await again.evaluate(flow.logOutFn);
  await ready(again, 'Войти', 'f_name');
  assert.equal(await again.inputValue('#f_name'), name);
  assert.equal(await text(again, '#form h2'), 'Войди в аккаунт');
  assert.equal(fs.existsSync(path.join(dataDir, 'session.json')), false);
  await shoot(again, 'returning');

  // A wrong password: its text, the button back, the vault untouched.
  const before = fs.readFileSync(vaultOf(name));
  await again.fill('#f_pw', 'wrong password');
  await again.keyboard.press('Enter');
  await waitText(again, '#lerr', 'Неверный пароль. Если забыл — нажми «Забыл пароль».');
  await ready(again, 'Войти', 'f_pw');
  assert.deepEqual(fs.readFileSync(vaultOf(name)), before);
  await again.fill('#f_pw', PASSWORD);
  await again.keyboard.press('Enter');
  await onChatScreen(again);

  // The password is in no file of the data folder and in nothing the page wrote to its console.
  const log = path.join(dataDir, 'ombrel10.log');
  for (let i = 0; i < 100 && !fs.existsSync(log); i++) await sleep(100);
  assert.match(fs.readFileSync(log, 'utf8'), /вход: режим login/);
  const files = fs.readdirSync(dataDir, { recursive: true }).map((f) => path.join(dataDir, f)).filter((f) => fs.statSync(f).isFile());
  for (const f of files) assert.equal(fs.readFileSync(f).includes(PASSWORD), false, f);
  assert.deepEqual(consoleLines.filter((l) => l.includes(PASSWORD)), []);
  await closePage(again);
});

test('server refusals show their texts; only a refused code goes back to step 2', async () => {
  const page = await firstStep();

  await control('inject', { t: 'reg_email', code: 'mail_failed' });
  await page.fill('#f_email', `${unique('m')}@example.test`);
  await page.keyboard.press('Enter');
  await waitText(page, '#lerr', 'Не удалось отправить письмо. Сообщи администратору.');
  await ready(page, 'Получить код', 'f_email');

  const cases = [
    ['closed', 'На этом сервере регистрация закрыта: нужен код приглашения от администратора.', 'tg3'],
    ['bad_invite', 'Неверный или уже использованный код приглашения.', 'tg3'],
    ['bad_code', 'Неверный код из письма.', 'tg2'],
    ['code_expired', 'Код устарел или не запрашивался. Запроси новый.', 'tg2'],
  ];
  for (const [code, want, step] of cases) {
    const name = unique('r');
    freshData();
    await page.reload();
    await toStep3(page, `${name}@example.test`);
    await fillStep3(page, name);
    await control('inject', { t: 'register', code });
    await page.click('#go');
    await waitText(page, '#lerr', want);
    const heading = step === 'tg2' ? 'Проверь почту' : 'Создай профиль';
    assert.equal(await text(page, '#form h2'), heading, code);
    await ready(page, step === 'tg2' ? 'Продолжить' : 'Создать аккаунт и войти', step === 'tg2' ? 'f_code' : 'f_name');
    assert.equal(fs.existsSync(vaultOf(name)), false, `${code}: no vault left`);
  }

  // Invite-only sign-up refuses an e-mail sign-up without an invite.
  await control('signup', { mode: 'invite' });
  try {
    const name = unique('s');
    freshData();
    await page.reload();
    await toStep3(page, `${name}@example.test`);
    await fillStep3(page, name);
    await page.click('#go');
    await waitText(page, '#lerr', 'На этом сервере регистрация закрыта: нужен код приглашения от администратора.');
    assert.equal(await text(page, '#form h2'), 'Создай профиль');
  } finally {
    await control('signup', { mode: 'open' });
  }
  await closePage(page);
});

test('while a request runs the button is busy and Enter sends nothing more', async () => {
  const page = await firstStep();
  const email = `${unique('d')}@example.test`;
  await page.fill('#f_email', email);
  await control('delay', { t: 'reg_email', ms: 1500 });
  const calls = await page.evaluate(() => {
    window.__calls = [];
    const api = window.__ombrel.api;
    window.__ombrel.api = (name, body) => {
      window.__calls.push(name);
      return api(name, body);
    };
  });
  assert.equal(calls, undefined);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('go').disabled && document.getElementById('go').textContent === '…');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await ready(page, 'Продолжить', 'f_code');
  assert.deepEqual(await page.evaluate(() => window.__calls), ['code_request']);
  // The resend link reuses the address and only toasts.
  await page.click('#resend');
  await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((t) => t.textContent === '✓ Код отправлен ещё раз'));
  assert.equal(await text(page, '#form h2'), 'Проверь почту');
  await closePage(page);
});

test('the server window takes pasted lines, keeps the fingerprint in its compared form and refuses a wrong one', async () => {
  const page = await firstStep({ withServer: false });
  assert.equal(await text(page, '#form .err'), 'Сервер не настроен. Указать сервер');
  await page.keyboard.press('Enter');
  await waitText(page, '#lerr', 'Сервер не настроен.');
  await shoot(page, 'no-server');

  await page.click('#srvLink');
  await page.waitForSelector('#sv_t');
  assert.equal(await focusedId(page), 'sv_t');
  assert.equal(await page.inputValue('#sv_p'), '7777');
  await page.click('#modal details.more summary');
  await page.fill('#sv_f', 'not a fingerprint');
  await page.click('#sv_ok');
  await waitText(page, '#sv_e', flow.BAD_FINGERPRINT);
  const { colons, text: pasted } = flow.pastedServer(server);
  await page.fill('#sv_t', pasted);
  await page.dispatchEvent('#sv_t', 'input');
  assert.deepEqual(await Promise.all(['#sv_h', '#sv_p', '#sv_f'].map((s) => page.inputValue(s))), ['127.0.0.1', String(server.port), colons]);
  await shoot(page, 'server');
  await page.focus('#sv_h');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#modal', { state: 'hidden' });
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dataDir, 'server.json'), 'utf8')), { host: '127.0.0.1', port: server.port, fp: server.fingerprint });
  await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((t) => t.textContent === '✓ Сервер сохранён'));
  assert.equal(await page.locator('#form .err').count(), 0, 'the view is drawn again with the server');

  // A join link pasted into the invitation form fills it.
  await page.evaluate(() => window.applyJoin({ host: 'h.example', port: '7001', inv: '', fp: '' }));
  await ready(page, 'Зарегистрироваться', 'f_name');
  assert.equal(await page.inputValue('#f_host'), 'h.example');
  await shoot(page, 'invitation');
  await page.fill('#f_paste', `ombrel://join?h=127.0.0.1&p=${server.port}&c=INV-7&f=${server.fingerprint}`);
  await page.dispatchEvent('#f_paste', 'input');
  assert.deepEqual(await Promise.all(['#f_host', '#f_port', '#f_inv', '#f_fp'].map((s) => page.inputValue(s))), ['127.0.0.1', String(server.port), 'INV-7', server.fingerprint]);
  // Enter in the pasted-data area is a line break, not a submit.
  await page.focus('#f_paste');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#lerr').isHidden(), true);
  await page.fill('#f_name', unique('inv'));
  await page.fill('#f_pw', 'short');
  await page.focus('#f_pw');
  await page.keyboard.press('Enter');
  await waitText(page, '#lerr', 'Пароль должен быть не короче 8 символов: им шифруются твои ключи.');
  await page.click('#alt button');
  await ready(page, 'Войти', 'f_name');
  await shoot(page, 'plain-login');
  await closePage(page);
});

test('Tab moves through the card, Escape closes a window and settles what it asked', async () => {
  freshData();
  const page = await openPage();
  await ready(page, 'Получить код', 'f_email');
  await page.keyboard.press('Tab');
  assert.equal(await focusedId(page), 'go');
  await page.click('text=У меня уже есть аккаунт');
  await ready(page, 'Войти', 'f_name');
  await page.keyboard.press('Tab');
  assert.equal(await focusedId(page), 'f_pw');

  // The QR login window: Escape closes it.
  await page.click('text=Войти по QR-коду');
  await page.waitForSelector('#qr_pw');
  assert.equal(await focusedId(page), 'qr_pw');
  await page.keyboard.press('Enter');
  await waitText(page, '#qr_e', 'Пароль должен содержать не менее 8 символов.');
  assert.equal(await page.locator('#lerr').isHidden(), true, 'Enter in a window leaves the card alone');
  await shoot(page, 'qr-login');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#modal', { state: 'hidden' });

  // Enter on the card does nothing while a window is open.
  const answers = page.evaluate(async () => ({
    perm: await navigator.mediaDevices.getUserMedia({ video: true }).then(() => 'granted', (e) => [e.name, e.message]),
  }));
  await page.waitForSelector('#modal .mdl h3');
  assert.equal(await text(page, '#modal .mdl h3'), 'Доступ к камере и микрофону');
  await shoot(page, 'permission');
  await page.keyboard.press('Escape');
  assert.deepEqual((await answers).perm, ['NotAllowedError', 'Доступ к камере не разрешён']);
  assert.equal(await page.evaluate(() => localStorage.getItem('ombrel.media.cam')), null);

  // The scanner asks for the camera; the dialog replaces it, and the refusal leaves it closed.
  await page.evaluate(() => window.applyJoin({}));
  await page.click('text=Заполнить по QR');
  await page.waitForSelector('#modal .mdl h3');
  assert.equal(await text(page, '#modal .mdl h3'), 'Доступ к камере и микрофону');
  await page.click('text=Не сейчас');
  await page.waitForSelector('#modal', { state: 'hidden' });
  await closePage(page);
});

test('the QR login window draws the code "qr_new" gives and polls until it is closed', async () => {
  const page = await firstStep();
  await flow.qrWindowPolls(pw(page), () => shoot(page, 'qr-code'));
  await closePage(page);
});

test('a failing state shows its text and a retry', async () => {
  freshData();
  const context = await browser.newContext();
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e));
  // The page API fails "state" once, as a broken data folder would.
  await page.addInitScript(() => {
    let failed = false;
    let real;
    Object.defineProperty(window, '__ombrel', {
      configurable: true,
      get: () => real,
      set: (v) => {
        const api = v.api;
        v.api = (name, body) => {
          if (name === 'state' && !failed) {
            failed = true;
            return Promise.reject(new Error('Нет доступа к папке данных.'));
          }
          return api(name, body);
        };
        real = v;
      },
    });
  });
  await page.goto(`${origin}/index.html`);
  await page.waitForSelector('#retry');
  assert.equal(await text(page, '#lerr'), 'Нет доступа к папке данных.');
  assert.equal(await text(page, '#retry'), 'Повторить');
  await shoot(page, 'state-failed');
  await page.click('#retry');
  await ready(page, 'Получить код', 'f_email');
  await closePage(page);
});

// The fault test: the server killed while a code is requested and while an account is signed up,
// and the login proof dropped; each attempt must end in a clear text with the button back, and
// the retry must work. A sign-up left unanswered keeps its vault for the retry (the server may
// hold it); none is left over once the retries are done.
test('a server killed or a connection dropped mid-way leaves a clear text, the button back and no vault', async () => {
  await control('clear_knobs');
  const tally = { attempts: 0, clear: 0, stuck: 0, kept: 0 };
  const finished = new Set();
  const texts = new Set();
  freshData();
  // Each round starts on the first step; the accounts of earlier rounds stay.
  const nextRound = async () => {
    for (const f of ['session.json', 'last.json']) fs.rmSync(path.join(dataDir, f), { force: true });
    await page.reload();
  };
  const page = await openPage();
  // Within the time-outs the attempt ends with its button back and a text in the error line.
  const settle = async (label) => {
    tally.attempts++;
    try {
      await page.waitForFunction((l) => {
        const go = document.getElementById('go');
        const err = document.getElementById('lerr');
        return !go.disabled && go.textContent === l && !err.classList.contains('hide') && err.textContent !== '';
      }, label, { timeout: 60_000 });
      tally.clear++;
      texts.add(await text(page, '#lerr'));
    } catch {
      tally.stuck++;
    }
  };

  // The server dies during the code request.
  for (let round = 0; round < 2; round++) {
    await nextRound();
    await ready(page, 'Получить код', 'f_email');
    const email = `${unique('k')}@example.test`;
    await page.fill('#f_email', email);
    await control('delay', { t: 'reg_email', ms: 5000 });
    await page.click('#go');
    await sleep(300);
    await killServer();
    await settle('Получить код');
    await restartServer();
    await page.click('#go');
    await ready(page, 'Продолжить', 'f_code');
  }

  // The server dies during the sign-up itself.
  for (let round = 0; round < 2; round++) {
    await nextRound();
    const name = unique('z');
    await toStep3(page, `${name}@example.test`);
    await fillStep3(page, name);
    await control('delay', { t: 'register', ms: 5000 });
    await page.click('#go');
    await sleep(300);
    await killServer();
    await settle('Создать аккаунт и войти');
    if (fs.existsSync(vaultOf(name))) tally.kept++;
    await restartServer();
    await page.click('#go');
    await onChatScreen(page);
    finished.add(name);
  }

  // The connection drops at the login proof.
  await nextRound();
  const name = unique('p');
  await toStep3(page, `${name}@example.test`);
  await fillStep3(page, name);
  await control('drop', { t: 'proof', nth: 1, count: 1 });
  await page.click('#go');
  await settle('Создать аккаунт и войти');
  if (fs.existsSync(vaultOf(name))) tally.kept++;
  await page.click('#go');
  await onChatScreen(page);
  finished.add(name);
  const left = fs.readdirSync(dataDir).filter((n) => fs.existsSync(vaultOf(n)) && !finished.has(n)).length;
  console.log(`# faults: ${tally.attempts} attempts, ${tally.clear} clear errors, ${tally.stuck} stuck, ${left} vaults left (${tally.kept} kept for their retry): ${[...texts].join(' | ')}`);
  assert.deepEqual({ ...tally, left }, { attempts: 5, clear: 5, stuck: 0, kept: tally.kept, left: 0 });
  await closePage(page);
});
