// The pages that set, change and remove the lock code, reached from the privacy page's row
// «Код-пароль», in headless Chromium against the shared development server.
//
// Needs what tests/e2e/page_files.test.mjs needs (PAGE_PORT, DIST_DEV and the shared
// development server), all set by scripts/test.d/40-page.sh.
import '../../web/test/support/build_defines.js';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumPage, signedUpPage } from './page_support.mjs';
import { onChatScreen, waitIn } from './login_flow.mjs';
import { openMenuItem } from './settings_support.mjs';
import {  } from '../integration/support.js';

const RECORD = /^scrypt\$16384\$8\$1\$[A-Za-z0-9+/]{22}==\$[A-Za-z0-9+/]{43}=$/;

let pageServer;
let browser;
let page;
const errors = [];

const pw = () => chromiumPage(page);
const wait = (what, fn, arg, ms) => waitIn(pw(), what, fn, arg, ms);
const title = () => page.evaluate(() => document.querySelector('#modal:not(.hide) .pv-title')?.textContent ?? null);
const onPage = (t) => wait(`the page ${t}`, (x) => document.querySelector('#modal:not(.hide) .pv-title')?.textContent === x, t);
const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('pref') ?? '{}').lockh ?? '');
const errText = () => page.evaluate(() => document.getElementById('lk_pe')?.textContent ?? null);
const lastToast = () => page.evaluate(() => [...document.querySelectorAll('.toast')].map((t) => [t.textContent, t.classList.contains('bad')]).at(-1) ?? null);
const menuLines = () => page.evaluate(() => [...document.querySelectorAll('#drawer .dr-line')].map((e) => e.textContent));

async function lockRow() {
  await openMenuItem(page, 'Приватность');
  await onPage('Конфиденциальность');
  await page.locator('#modal .pv-row', { hasText: 'Код-пароль' }).first().click();
}

// Fills the fields of the open page in order and presses its main button.
async function submit(...values) {
  const fields = page.locator('#modal input[type="password"]');
  assert.equal(await fields.count(), values.length);
  for (let i = 0; i < values.length; i++) await fields.nth(i).fill(values[i]);
  await page.locator('#modal .pv-form .btn').click();
}

before(async () => {
  ({ pageServer, browser, page } = await signedUpPage({ prefix: 'lks', password: 'пароль для проверки', errors, viewport: { width: 1280, height: 800 } }));
  await page.reload();
  await onChatScreen(pw());
});

after(async () => {
  await page?.evaluate(() => window.__ombrel.api('logout')).catch(() => {});
  await browser?.close();
  pageServer?.close();
  assert.deepEqual(errors.map(String), []);
});

test('a new code: checked before storing, shown as on only once stored and read back', { timeout: 60_000 }, async () => {
  await lockRow();
  await onPage('Новый код-пароль');
  const captions = await page.evaluate(() => [...document.querySelectorAll('#modal .f .cap')].map((e) => e.textContent));
  assert.deepEqual(captions, ['Код (от 4 цифр или символов)', 'Повтори код']);
  for (const [a, b, want] of [['123', '123', 'Минимум 4 символа.'], ['1234', '1235', 'Коды не совпадают.'], ['', '', 'Минимум 4 символа.']]) {
    await submit(a, b);
    assert.equal(await errText(), want, `${a} / ${b}`);
    assert.equal(await stored(), '');
  }
  // A storage that refuses, and one that drops the write silently: red, and still no code.
  for (const how of ['throw', 'drop']) {
    await page.evaluate((h) => {
      const real = Storage.prototype.setItem;
      window.__realSet = real;
      Storage.prototype.setItem = function setItem(k, v) {
        if (k !== 'pref') return real.call(this, k, v);
        if (h === 'throw') throw new DOMException('full', 'QuotaExceededError');
        return undefined;
      };
    }, how);
    await submit('7531', '7531');
    await wait('the red toast', () => document.querySelector('.toast.bad') !== null);
    await page.evaluate(() => {
      Storage.prototype.setItem = window.__realSet;
      for (const t of document.querySelectorAll('.toast')) t.remove();
    });
    assert.equal(await title(), 'Новый код-пароль', how);
    assert.equal(await stored(), '', how);
  }
  // No code in memory either: the row still opens the new-code page directly.
  await page.keyboard.press('Escape');
  await lockRow();
  await onPage('Новый код-пароль');
  await submit('7531', '7531');
  await onPage('Конфиденциальность');
  assert.deepEqual(await lastToast(), ['✓ Код-пароль включён', false]);
  assert.match(await stored(), RECORD);
  await page.keyboard.press('Escape');
});

test('changing and removing the code ask for the current one; the old record stays until a new one is stored', { timeout: 60_000 }, async () => {
  const first = await stored();
  await lockRow();
  await onPage('Код-пароль');
  const rows = await page.evaluate(() => [...document.querySelectorAll('#modal .pv-row')].map((e) => e.textContent));
  assert.deepEqual(rows, ['Выключить код-пароль', 'Сменить код']);
  assert.equal(await page.evaluate(() => document.querySelector('#modal .pv-n')?.textContent), 'Приложение будет блокироваться при запуске и после 5 минут бездействия.');

  await page.locator('#modal .pv-row', { hasText: 'Сменить код' }).click();
  await onPage('Текущий код-пароль');
  await submit('0000');
  await wait('the refusal', () => document.getElementById('lk_pe')?.textContent === 'Неверный код');
  await submit('7531');
  await onPage('Новый код-пароль');
  // Leaving here keeps the old code in force.
  await page.click('#modal .pv-back');
  await onPage('Конфиденциальность');
  assert.equal(await stored(), first);

  await page.locator('#modal .pv-row', { hasText: 'Код-пароль' }).first().click();
  await page.locator('#modal .pv-row', { hasText: 'Сменить код' }).click();
  await submit('7531');
  await onPage('Новый код-пароль');
  await submit('8642', '8642');
  await onPage('Конфиденциальность');
  const second = await stored();
  assert.match(second, RECORD);
  assert.notEqual(second, first);
  await page.keyboard.press('Escape');

  // Only the new code opens the lock now.
  await openMenuItem(page, 'Заблокировать приложение');
  await wait('locked', () => document.body.classList.contains('locked'));
  for (const [code, open] of [['7531', false], ['8642', true]]) {
    await page.fill('#lk_in', code);
    await page.press('#lk_in', 'Enter');
    if (open) await wait('unlocked', () => !document.body.classList.contains('locked'));
    else await wait('refused', () => document.getElementById('lk_e').textContent === 'Неверный код');
  }

  await lockRow();
  await page.locator('#modal .pv-row', { hasText: 'Выключить код-пароль' }).click();
  await onPage('Текущий код-пароль');
  await submit('8642');
  await onPage('Конфиденциальность');
  assert.equal(await stored(), '');
  await page.keyboard.press('Escape');
  await page.click('#burger');
  assert.ok(!(await menuLines()).includes('Заблокировать приложение'));
});
