// The lock code and the advanced settings page in headless Chromium: the development build of the
// page, logged in with a remembered login through tools/devbridge to the development server, a
// node account writing to it, and Playwright's clock for the waits and the idle relock.
//
// Needs what tests/e2e/page_files.test.mjs needs (PAGE_PORT, DIST_DEV and the shared
// development server), all set by scripts/test.d/40-page.sh.
import '../../web/test/support/build_defines.js';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumPage, signedUpPage } from './page_support.mjs';
import { onChatScreen, waitIn } from './login_flow.mjs';
import { openMenuItem } from './settings_support.mjs';
import { TestAccount, keepConnected, uniqueName } from '../integration/support.js';
import { makeRecord } from '../../web/src/ui/screens/lock/lock_record.js';

const PASSWORD = 'пароль для проверки';
const CODE = '2468';
const SECRET = 'секретная строчка';

let server;
let pageServer;
let browser;
let page;
let me;
let peer;
let stopPeer;
const errors = [];

const pw = () => chromiumPage(page);
const wait = (what, fn, arg, ms) => waitIn(pw(), what, fn, arg, ms);
const text = (sel) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, sel);
const lockState = () =>
  page.evaluate(() => ({
    shown: !document.getElementById('lock').classList.contains('hide'),
    body: document.body.classList.contains('locked'),
    app: getComputedStyle(document.getElementById('app')).display,
    input: document.getElementById('lk_in').disabled,
    go: document.getElementById('lk_go').disabled,
    err: document.getElementById('lk_e').classList.contains('hide') ? '' : document.getElementById('lk_e').textContent,
  }));
const pref = () => page.evaluate(() => JSON.parse(localStorage.getItem('pref') ?? '{}'));
const waitStored = () => page.evaluate(() => localStorage.getItem('lockw'));
const toasts = () => page.evaluate(() => [...document.querySelectorAll('.toast')].map((t) => [t.textContent, t.classList.contains('bad')]));

// Every DOM change is checked: a chat row laid out before the first unlock is a leak.
function watchRows() {
  window.__leaks = 0;
  window.__rowsAfter = 0;
  const check = () => {
    const lock = document.getElementById('lock');
    if (lock && !lock.classList.contains('hide')) window.__lockShown = true;
    if (window.__lockShown && lock?.classList.contains('hide')) window.__unlocked = true;
    const row = document.querySelector('#clist [data-chat]');
    if (!row || row.getClientRects().length === 0) return;
    if (window.__unlocked) window.__rowsAfter++;
    else window.__leaks++;
  };
  new MutationObserver(check).observe(document, { subtree: true, childList: true, attributes: true });
}

async function typeCode(code) {
  await page.fill('#lk_in', code);
  await page.press('#lk_in', 'Enter');
}

before(async () => {
  ({ server, pageServer, browser, page, me } = await signedUpPage({
    prefix: 'lk', password: PASSWORD, errors, viewport: { width: 1280, height: 800 }, beforeLoad: (p) => p.clock.install(),
  }));
  peer = await (await TestAccount.open(uniqueName('lkp'))).signUp(server);
  stopPeer = keepConnected([peer], server);
  await peer.engine.sendMessage(`@${me}`, 'привет');
});

after(async () => {
  await stopPeer?.();
  await peer?.shutdown();
  await page?.evaluate(() => window.__ombrel.api('logout')).catch(() => {});
  await browser?.close();
  pageServer?.close();
  assert.deepEqual(errors.map(String), []);
});

test('the lock comes before any chat row; wrong codes wait 30 s then 60 s, across a reload; the right code opens', { timeout: 120_000 }, async () => {
  const record = await makeRecord(CODE);
  await page.evaluate((r) => {
    const p = JSON.parse(localStorage.getItem('pref') ?? '{}');
    p.lockh = r;
    localStorage.setItem('pref', JSON.stringify(p));
    localStorage.removeItem('lockw');
  }, record);
  await page.addInitScript(watchRows);
  await page.reload();
  await onChatScreen(pw());
  await wait('the lock screen', () => document.body.classList.contains('locked'));
  assert.deepEqual(await lockState(), { shown: true, body: true, app: 'none', input: false, go: false, err: '' });
  await wait('the field focused', () => document.activeElement?.id === 'lk_in');
  assert.match(await page.title(), /^(\(\d+\) )?Tolva$/, 'the title names no chat');

  for (let i = 1; i <= 4; i++) {
    await typeCode(i === 2 ? '246' : `135${i}`);
    await wait('the refusal', () => document.getElementById('lk_e').textContent === 'Неверный код' && !document.getElementById('lk_go').disabled);
    assert.equal(await page.inputValue('#lk_in'), '', `try ${i} empties the field`);
  }
  await typeCode('0000');
  await wait('the wait', () => document.getElementById('lk_in').disabled);
  assert.deepEqual(await lockState(), { shown: true, body: true, app: 'none', input: true, go: true, err: 'Слишком много неудачных попыток. Подожди 30 с.' });
  assert.ok(!(await waitStored()).includes(CODE) && !JSON.stringify(await pref()).includes(`"${CODE}"`), 'the code is stored nowhere');

  // A reload neither forgets the count nor the end of the wait.
  await page.reload();
  await wait('locked again', () => document.body.classList.contains('locked') && document.getElementById('lk_in').disabled);
  assert.match((await lockState()).err, /^Слишком много неудачных попыток\. Подожди (2\d|30) с\.$/);
  await page.clock.fastForward(31_000);
  await wait('open again', () => !document.getElementById('lk_in').disabled);
  assert.equal((await lockState()).err, '');
  await typeCode('9999');
  await wait('the longer wait', () => document.getElementById('lk_in').disabled);
  assert.equal((await lockState()).err, 'Слишком много неудачных попыток. Подожди 60 с.');
  await page.clock.fastForward(30_000);
  assert.ok((await lockState()).input, 'still closed halfway');
  await page.clock.fastForward(31_000);
  await wait('open again', () => !document.getElementById('lk_in').disabled);

  await typeCode(CODE);
  await wait('unlocked', () => !document.body.classList.contains('locked'));
  assert.deepEqual(await lockState(), { shown: false, body: false, app: 'grid', input: false, go: false, err: '' });
  assert.equal(await waitStored(), null, 'the right code ends the count');
  await wait('the chat row shown', () => window.__rowsAfter > 0);
  assert.equal(await page.evaluate(() => window.__leaks), 0, 'no chat row laid out before the unlock');
});

test('five idle minutes lock; any movement restarts them; while locked nothing names the chat or its text', { timeout: 60_000 }, async () => {
  // With the peer's chat open the title names it, until the lock.
  await page.click(`#clist [data-chat="@${peer.name}"]`);
  await wait('the chat in the title', (n) => document.title.includes(n), peer.name);
  await page.clock.fastForward(290_000);
  assert.equal((await lockState()).shown, false);
  await page.mouse.move(40, 40);
  await page.mouse.move(60, 50);
  await page.clock.fastForward(290_000);
  assert.equal((await lockState()).shown, false, 'the move restarted the five minutes');
  await page.clock.fastForward(11_000);
  await wait('locked by the idle timer', () => document.body.classList.contains('locked'));
  assert.equal((await lockState()).app, 'none');
  // A mouse move on the lock screen neither relocks nor empties what is typed.
  await page.fill('#lk_in', '24');
  await page.mouse.move(80, 80);
  await page.clock.fastForward(301_000);
  assert.equal(await page.inputValue('#lk_in'), '24');

  assert.ok(!(await page.title()).includes(peer.name), 'the locked title names no chat');
  // Another program in front: the system notification shows too, as plain as the banner.
  await page.evaluate(() => {
    window.__notes = [];
    window.Notification = class {
      static permission = 'granted';
      constructor(title, o) {
        window.__notes.push([title, o.body, o.icon, o.tag]);
      }
      close() {}
    };
    document.hasFocus = () => false;
  });
  await peer.engine.sendMessage(`@${me}`, SECRET);
  await wait('a banner', () => document.querySelector('#bnHost .bnr') !== null, null, 20_000);
  const banner = await text('#bnHost .bnr');
  assert.equal(banner, 'TTolvaНовое сообщение');
  assert.deepEqual(await page.evaluate(() => window.__notes), [['Tolva', 'Новое сообщение', '', 'Tolva']]);
  assert.ok(!(await page.title()).includes(peer.name));
  await page.evaluate(() => delete document.hasFocus);
  await typeCode(CODE);
  await wait('unlocked', () => !document.body.classList.contains('locked'));
});

test('the advanced page: storage, close action, media download, title and frame, the camera grant', { timeout: 60_000 }, async () => {
  await openMenuItem(page, 'Продвинутые настройки');
  await wait('the advanced page', () => document.querySelector('#modal .pv-title')?.textContent === 'Продвинутые настройки');
  const layout = await page.evaluate(() => ({
    secs: [...document.querySelectorAll('#modal .pv-s')].map((e) => e.textContent),
    prefs: [...document.querySelectorAll('#modal [data-pref]')].map((e) => `${e.dataset.pref}${e.dataset.v !== undefined ? `=${e.dataset.v}` : ''}`),
    on: [...document.querySelectorAll('#modal input[data-pref]')].map((e) => e.checked),
    seg: document.querySelector('#modal .av-seg .on')?.textContent,
  }));
  assert.deepEqual(layout, {
    secs: ['Данные и память', 'Закрытие окна', 'Автозагрузка медиа', 'Название окна'],
    prefs: ['storage', 'media', 'closeAct=', 'closeAct=tray', 'closeAct=quit', 'autoDm', 'autoGrp', 'tChat', 'tCnt', 'frame'],
    on: [true, true, true, true, false],
    seg: 'Спрашивать',
  });

  await page.click('[data-pref="closeAct"][data-v="tray"]');
  assert.equal((await pref()).closeAct, 'tray');
  assert.ok((await toasts()).some(([t, bad]) => t === '✓ Сохранено' && !bad));
  await page.click('[data-pref="closeAct"][data-v=""]');
  assert.equal((await pref()).closeAct, undefined);
  for (const field of ['autoDm', 'autoGrp']) {
    await page.evaluate(() => {
      for (const r of document.querySelectorAll('#msgs [data-id]')) r.dataset.old = '1';
    });
    await page.click(`label:has([data-pref="${field}"])`);
    assert.equal((await pref())[field], false, field);
    const rows = await page.evaluate(() => [...document.querySelectorAll('#msgs [data-id]')].map((r) => r.dataset.old ?? 'new'));
    assert.ok(rows.length > 0 && rows.every((r) => r === 'new'), `${field}: the open chat drawn again (${rows})`);
  }
  // The title follows at once: first without the open chat's name, then without the number.
  const [chatTitle, countTitle] = [new RegExp(`^\\(\\d+\\) ${peer.name} — Tolva$`), /^\(\d+\) Tolva$/];
  assert.match(await page.title(), chatTitle);
  await page.click('label:has([data-pref="tChat"])');
  assert.equal((await pref()).tChat, false);
  assert.match(await page.title(), countTitle);
  await page.click('label:has([data-pref="tCnt"])');
  assert.equal((await pref()).tCnt, false);
  assert.equal(await page.title(), 'Tolva');

  await page.click('label:has([data-pref="frame"])');
  await wait('the frame stored', () => [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'Применится после перезапуска'));
  await page.evaluate(() => {
    localStorage.setItem('ombrel.media.cam', '1');
    localStorage.setItem('ombrel.media.mic', '1');
  });
  await page.click('[data-pref="media"]');
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('ombrel.media.cam'), localStorage.getItem('ombrel.media.mic')]), [null, null]);

  await page.click('[data-pref="storage"]');
  await wait('the memory page', () => document.querySelector('#modal .pv-title')?.textContent === 'Память устройства');
  const tiles = await page.evaluate(() => [...document.querySelectorAll('#modal .av-tile span')].map((e) => e.textContent));
  assert.deepEqual(tiles, ['файлы', 'файлов', 'сообщений']);
  await page.click('[data-pref="storage_clear"]');
  await wait('the question', () => document.querySelector('#modal h3')?.textContent === 'Очистить файлы?');
  await page.locator('#modal').getByText('Очистить', { exact: true }).click();
  await wait('back on the advanced page', () => document.querySelector('#modal .pv-title')?.textContent === 'Продвинутые настройки');
  assert.ok((await toasts()).some(([t]) => t === '✓ Готово'));
  // The frame was stored: the page reads it back.
  assert.equal(await page.isChecked('[data-pref="frame"]'), true);
  await page.click('label:has([data-pref="frame"])');
  await wait('the frame off', () => !document.querySelector('[data-pref="frame"]').disabled);
  await page.keyboard.press('Escape');

  // A failing read leaves the page unopened and says why in red.
  for (const failing of ['storage_info', 'win_get']) {
    await page.evaluate((n) => {
      window.__realApi ??= window.__ombrel.api;
      window.__ombrel.api = async (name, body) => {
        if (name === n) throw new Error(`отказ ${n}`);
        return window.__realApi(name, body);
      };
    }, failing);
    await openMenuItem(page, 'Продвинутые настройки');
    await wait('the red toast', (n) => [...document.querySelectorAll('.toast.bad')].some((t) => t.textContent === `отказ ${n}`), failing);
    assert.equal(await page.evaluate(() => document.getElementById('modal').classList.contains('hide')), true, failing);
  }
  await page.evaluate(() => {
    window.__ombrel.api = window.__realApi;
  });
  for (const field of ['autoDm', 'autoGrp', 'tChat', 'tCnt']) {
    await page.evaluate((f) => {
      const p = JSON.parse(localStorage.getItem('pref'));
      delete p[f];
      localStorage.setItem('pref', JSON.stringify(p));
    }, field);
  }
});

test('«Забыл код-пароль?» logs out, then the record goes, and the page starts at the login screen', { timeout: 60_000 }, async () => {
  await openMenuItem(page, 'Заблокировать приложение');
  await wait('locked from the menu', () => document.body.classList.contains('locked'));
  await page.click('#lk_forgot');
  assert.equal(await text('#lk_forgot_box p'), 'Код-пароль снимается выходом из аккаунта. Ключи и история останутся на этом ПК, при входе понадобится пароль.');
  await Promise.all([page.waitForEvent('load'), page.click('#lk_out')]);
  await page.waitForFunction(() => window.__ombrel?.api);
  await wait('the login screen', () => !document.getElementById('login').classList.contains('hide'), null, 20_000);
  assert.equal((await pref()).lockh, '');
  assert.equal(await waitStored(), null);
  assert.equal((await lockState()).shown, false);
  await page.reload();
  await wait('still the login screen: the remembered login is gone', () => !document.getElementById('login').classList.contains('hide'), null, 20_000);
});
