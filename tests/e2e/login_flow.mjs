// The login flows as both engines walk them: Chromium through playwright-core, the shell's
// WebKitGTK through WebKitWebDriver. Each engine hands in a small driver of the page:
//   run(fn, arg)     runs `fn(arg)` in the page (fn must stand alone: it is sent as text) → its value
//   fill(sel, text)  focuses the field, sets its text and fires "input", as typing would end
//   press(key)       presses a key on the real keyboard ('Enter', 'Escape', 'Tab')
//   check(sel)       ticks a checkbox
//   screenshot(file) saves the window as PNG
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

export const PASSWORD = 'correct horse 1';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn(arg)` in the page until it gives a truthy value. A page being reloaded fails the
// call; the wait goes on, and its failure tells the last such error.
export async function waitIn(page, what, fn, arg, timeoutMs = 15_000) {
  const end = Date.now() + timeoutMs;
  let last = null;
  for (;;) {
    try {
      const v = await page.run(fn, arg);
      if (v) return v;
      last = null;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? ` (${last.message})` : ''}`);
    await sleep(50);
  }
}

export const waitText = (page, sel, want) =>
  waitIn(page, `${sel} to read ${JSON.stringify(want)}`, ([s, w]) => document.querySelector(s)?.textContent === w, [sel, want]);

export const textOf = (page, sel) => page.run((s) => document.querySelector(s)?.textContent ?? null, sel);
export const focusedId = (page) => page.run(() => document.activeElement?.id ?? '');

// The login card is shown, its main button enabled with `label` and the focus in `field`.
export async function ready(page, label, field) {
  try {
    await waitIn(page, 'the card', ([l, f]) => {
      const go = document.getElementById('go');
      return !document.body.classList.contains('booting') && go && !go.disabled && go.textContent === l && document.activeElement?.id === f;
    }, [label, field]);
  } catch (e) {
    const seen = await page.run(() => ({
      booting: document.body.classList.contains('booting'), go: document.getElementById('go')?.textContent,
      disabled: document.getElementById('go')?.disabled, focus: document.activeElement?.id, error: document.getElementById('lerr')?.textContent,
    }));
    e.message += ` (wanted ${label} / ${field}, saw ${JSON.stringify(seen)})`;
    throw e;
  }
}

export async function onChatScreen(page) {
  try {
    await waitIn(page, 'the chat screen', () => !document.getElementById('app').classList.contains('hide') && document.getElementById('login').classList.contains('hide'), null, 20_000);
  } catch (e) {
    e.message += ` (the card says ${JSON.stringify(await textOf(page, '#lerr'))})`;
    throw e;
  }
}

// Steps 1 and 2 of a sign-up with `email`, the code read from the server's control port; ends on step 3.
export async function toStep3(page, email, control) {
  await ready(page, 'Получить код', 'f_email');
  await page.fill('#f_email', email);
  await page.press('Enter');
  await ready(page, 'Продолжить', 'f_code');
  const { code } = await control('email_code', { email });
  await page.fill('#f_code', code);
  await page.press('Enter');
  await ready(page, 'Создать аккаунт и войти', 'f_name');
}

export async function fillStep3(page, name, pw = PASSWORD) {
  await page.fill('#f_name', name);
  await page.fill('#f_pw', pw);
  await page.check('#f_saved');
}

// What step 3 refuses, in the order it checks, before it makes any vault.
export const profileChecks = (name) => [
  [{ name: '', pw: '' }, 'Впиши имя.'],
  [{ name: 'aaaab', pw: '' }, 'Слишком много одинаковых букв подряд в имени.'],
  [{ name, pw: 'short' }, 'Пароль должен содержать не менее 8 символов.'],
  [{ name, pw: PASSWORD }, 'Сохрани пароль и отметь галочку: без него ключи не открыть.'],
];

// The server window's pasted form: what an administrator sends, the fingerprint with colons in capitals.
export const pastedServer = (server) => {
  const colons = server.fingerprint.toUpperCase().match(/../g).join(':');
  return { colons, text: `адрес : 127.0.0.1\nПорт: ${server.port}\nОтпечаток: ${colons}` };
};

export const BAD_FINGERPRINT = 'Отпечаток сервера — 64 шестнадцатеричные цифры.';

// A "logout" control added to the page and clicked: the page's own handler of [data-logout] runs.
export const logOutFn = () => {
  const b = document.createElement('button');
  b.id = 'out';
  b.setAttribute('data-logout', '');
  document.body.append(b);
  // After the answer: the page reloads.
  setTimeout(() => b.click(), 0);
  return true;
};

// The QR login window with the real actions: "qr_new" gives the code, drawn on the canvas, then
// "qr_poll" runs every 2 s until the window closes. Ends with the window closed by Escape, and
// checks what it saw; `asking` runs while the password is asked, `shown` while the code is up.
export async function qrWindowPolls(page, shown = async () => {}, asking = async () => {}, password = PASSWORD) {
  await page.run(() => {
    const api = window.__ombrel.api;
    window.__qrCalls = [];
    window.__ombrel.api = (name, body) => {
      if (name.startsWith('qr_')) window.__qrCalls.push(name);
      return api(name, body);
    };
    [...document.querySelectorAll('#alt button')].find((b) => b.textContent === 'Войти по QR-коду').click();
    return true;
  });
  await waitIn(page, 'the QR window', () => document.activeElement?.id === 'qr_pw');
  await asking();
  await page.fill('#qr_pw', password);
  await page.press('Enter');
  await waitIn(page, 'the code', () => document.getElementById('qr_c') && document.getElementById('qr_st')?.textContent === 'Жду подтверждения…');
  const drawn = await page.run(() => {
    const c = document.getElementById('qr_c');
    const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let dark = 0;
    let light = 0;
    for (let i = 0; i < px.length; i += 4) {
      if (px[i + 3] === 0) continue;
      if (px[i] < 64) dark++;
      else if (px[i] > 192) light++;
    }
    return { width: c.width, dark, light, code: document.querySelector('#modal .qrcode')?.textContent };
  });
  await shown();
  await sleep(4500);
  const whileOpen = await page.run(() => window.__qrCalls.slice());
  await page.press('Escape');
  await waitIn(page, 'the window closed', () => document.getElementById('modal').classList.contains('hide'));
  const atClose = await page.run(() => window.__qrCalls.length);
  await sleep(4500);
  const afterClose = await page.run(() => window.__qrCalls.length);
  assert.ok(drawn.width > 200 && drawn.width <= 260, `drawn about 260 px wide: ${drawn.width}`);
  assert.ok(drawn.dark > 1000 && drawn.light > 1000, `a code is drawn: ${JSON.stringify(drawn)}`);
  assert.match(drawn.code, /^Код сверки \d{4}$/);
  assert.equal(whileOpen[0], 'qr_new');
  assert.ok(whileOpen.filter((n) => n === 'qr_poll').length >= 2, `polled every 2 s: ${whileOpen}`);
  assert.equal(afterClose - atClose, 0, 'closing the window stops the polling');
}

// Each screen in both themes, `<engine>-<name>-<mode>.png` under `dir` (nothing when unset).
export async function shoot(page, dir, engine, name) {
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  for (const mode of ['noir', 'light']) {
    // Two frames after the change: an engine may otherwise hand over the last frame it drew.
    await page.run(async (m) => {
      document.documentElement.setAttribute('data-mode', m);
      for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));
      return true;
    }, mode);
    await page.screenshot(path.join(dir, `${engine}-${name}-${mode}.png`));
  }
  await page.run(() => document.documentElement.setAttribute('data-mode', 'noir'));
}
