// Live events, the side menu, zoom and the media viewers of the chat screen in headless
// Chromium: the page signs up through its own screens, a node account on the real engine is the
// other side of the chat.
//
// Needs what scripts/test.d/40-page.sh provides: DEVBRIDGE_HOME, PAGE_PORT, DIST_DEV, DEVSERVER_BIN.
import '../../web/test/support/build_defines.js';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { DevServer, TestAccount, keepConnected, uniqueName, waitFor } from '../integration/support.js';
import { chromiumPage, launchChromium, serveDist } from './page_support.mjs';
import * as flow from './login_flow.mjs';

const { DEVBRIDGE_HOME, PAGE_PORT, DIST_DEV } = process.env;
const { waitIn } = flow;
// A 1×1 picture the page can decode.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const server = await DevServer.start();
let dataDir;
let pageServer;
let browser;
let tab;
let page;
let me;
let peer;
let stopPeer;
const errors = [];

const chatOfPeer = () => `@${peer.name}`;
const textIn = (sel) => page.run((s) => document.querySelector(s)?.textContent ?? null, sel);

// The open chat's rows as the page draws them.
const rowTexts = () => page.run(() => [...document.querySelectorAll('#msgs [data-id]')].map((r) => ({ id: r.dataset.id, st: r.dataset.st ?? null, text: r.textContent })));

async function openPeerChat() {
  const chat = chatOfPeer();
  await waitIn(page, `the row of ${chat}`, (c) => {
    const row = document.querySelector(`#clist [data-chat="${CSS.escape(c)}"]`);
    row?.click();
    return Boolean(row);
  }, chat, 20_000);
  await waitIn(page, 'the chat open', () => document.querySelector('#msgs [data-id]') !== null);
}

before(async () => {
  assert.ok(DEVBRIDGE_HOME && PAGE_PORT && DIST_DEV, 'DEVBRIDGE_HOME, PAGE_PORT and DIST_DEV are needed');
  dataDir = path.join(DEVBRIDGE_HOME, '.vusk_office');
  fs.rmSync(dataDir, { recursive: true, force: true });
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, 'server.json'), JSON.stringify({ host: '127.0.0.1', port: server.port, fp: server.fingerprint }));
  pageServer = await serveDist(path.resolve(DIST_DEV), Number(PAGE_PORT));
  browser = await launchChromium();
  tab = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  tab.on('pageerror', (e) => errors.push(e.message));
  page = chromiumPage(tab);
  me = uniqueName('ev');
  await tab.goto(`http://127.0.0.1:${PAGE_PORT}/index.html`);
  await flow.toStep3(page, `${me}@example.test`, (op, args) => server.control(op, args));
  await flow.fillStep3(page, me);
  await page.press('Enter');
  await flow.onChatScreen(page);
  peer = await (await TestAccount.open(uniqueName('evp'))).signUp(server);
  stopPeer = keepConnected([peer], server);
});

after(async () => {
  await stopPeer?.();
  await peer?.shutdown();
  await browser?.close();
  pageServer?.close();
  if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true });
});

test('messages, typing and receipts arrive live in the open chat', { timeout: 90_000 }, async () => {
  const atMe = `@${me}`;
  await peer.engine.sendMessage(atMe, 'первое');
  await openPeerChat();
  await peer.engine.sendMessage(atMe, 'живое сообщение');
  await waitIn(page, 'the live message', () => [...document.querySelectorAll('#msgs [data-id]')].some((r) => r.textContent.includes('живое сообщение')));

  await peer.engine.typing(atMe);
  await waitIn(page, 'the typing mark in the head', () => document.getElementById('head').textContent.includes('печатает…'));
  const marked = Date.now();
  await waitIn(page, 'the typing mark gone', () => !document.getElementById('head').textContent.includes('печатает…'), null, 8000);
  const lasted = Date.now() - marked;
  assert.ok(lasted > 2500, `the mark stays about 4 s: ${lasted} ms`);

  await page.fill('#inp', 'ответ странице');
  await page.press('Enter');
  const own = await waitIn(page, 'the own message sent', async () => {
    const r = [...document.querySelectorAll('#msgs [data-id][data-st]')].find((x) => x.textContent.includes('ответ странице'));
    return r?.dataset.st === 'sent' ? r.dataset.id : null;
  });
  // The peer gets it, reads the chat: the receipt reloads the open history.
  await waitFor(() => peer.chat(atMe).some((m) => m.text === 'ответ странице'), 'the peer has it');
  await peer.engine.markRead(atMe);
  await waitIn(page, 'the tick read', (id) => document.querySelector(`#msgs [data-id="${CSS.escape(id)}"]`)?.dataset.st === 'read', own);
  const rows = await rowTexts();
  assert.equal(rows.filter((r) => r.text.includes('живое сообщение')).length, 1, 'drawn once');
});

test('the side menu: items, zoom without closing, no mode word when the state is unknown, logout asks', async () => {
  const menu = async () => {
    await tab.click('#burger');
    await waitIn(page, 'the menu', () => document.querySelector('#drawer.open .dr-panel') !== null);
    return page.run(() => {
      const d = document.getElementById('drawer');
      return {
        tiles: [...d.querySelectorAll('.dr-tile')].map((t) => t.textContent),
        lines: [...d.querySelectorAll('.dr-line')].map((t) => t.textContent),
        mode: d.querySelector('.dr-mode')?.textContent ?? null,
        name: d.querySelector('.dr-head')?.textContent ?? '',
        title: d.querySelector('.dr-head')?.title,
        ver: d.querySelector('.dr-ver')?.textContent,
        zoom: d.querySelector('.dr-zv')?.textContent,
      };
    });
  };
  const seen = await menu();
  await sleep(300);
  await flow.shoot(page, process.env.SCREENSHOTS, 'chromium', 'side-menu');
  assert.deepEqual(seen.tiles, ['Аккаунт', 'Приватность', 'Звуки', 'Вид чатов', 'Для офиса', 'Поддержка']);
  assert.deepEqual(seen.lines, ['Позвать друзей', 'Продвинутые настройки', 'Вопросы и ответы', 'Выйти']);
  assert.equal(seen.mode, 'на связи');
  assert.equal(seen.title, 'Мой аккаунт');
  assert.ok(seen.name.includes(`@${me}`), seen.name);
  assert.match(seen.ver, /^Tolva \d+\.\d+/);
  assert.equal(seen.zoom, '100%');

  await tab.click('#drawer .dr-zb[title="Больше"]');
  assert.equal(await textIn('#drawer .dr-zv'), '105%');
  assert.ok(await page.run(() => document.getElementById('drawer').classList.contains('open')), 'the zoom buttons leave the menu open');
  await tab.click('#drawer .dr-zb[title="Меньше"]');
  assert.equal(await textIn('#drawer .dr-zv'), '100%');
  await tab.click('#drawer .dr-bg', { position: { x: 1200, y: 700 } });
  assert.equal(await page.run(() => document.getElementById('drawer').classList.contains('open')), false, 'the backdrop closes it');

  // The connection state cannot be read: no word rather than a wrong one.
  await page.run(() => {
    const api = window.__ombrel.api;
    window.__ombrel.api = (name, body) => (name === 'net' ? Promise.reject(new Error('нет')) : api(name, body));
    window.__restoreApi = () => {
      window.__ombrel.api = api;
    };
  });
  assert.equal((await menu()).mode, null);
  await page.run(() => window.__restoreApi());

  await page.run(() => [...document.querySelectorAll('#drawer .dr-line')].find((b) => b.textContent === 'Выйти').click());
  await waitIn(page, 'the logout question', () => document.querySelector('#modal h3')?.textContent === 'Выйти из аккаунта?');
  assert.equal(await page.run(() => document.getElementById('drawer').classList.contains('open')), false);
  assert.equal(await textIn('#modal p'), 'Ключи и история останутся на этом ПК, при входе понадобится пароль.');
  await page.run(() => [...document.querySelectorAll('#modal button')].find((b) => b.textContent === 'Отмена').click());
  await waitIn(page, 'the question gone', () => document.getElementById('modal').classList.contains('hide'));
  assert.equal(await page.run(() => document.getElementById('app').classList.contains('hide')), false, 'still logged in');
});

test('zoom keys stop at 90 % and 130 %, Ctrl+0 resets', async () => {
  const zoom = () => page.run(() => JSON.parse(localStorage.getItem('pref') ?? '{}').zoom);
  await page.run(() => document.activeElement?.blur());
  await tab.keyboard.press('Control+Equal');
  assert.equal(await zoom(), 105, 'one press, one step');
  for (let i = 0; i < 8; i++) await tab.keyboard.press('Control+Equal');
  assert.equal(await zoom(), 130);
  await waitIn(page, 'the zoom toast', () => [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'Масштаб 130%'));
  for (let i = 0; i < 10; i++) await tab.keyboard.press('Control+Minus');
  assert.equal(await zoom(), 90);
  await tab.keyboard.press('Control+0');
  assert.equal(await zoom(), 100);
  await tab.mouse.move(600, 400);
  await tab.keyboard.down('Control');
  await tab.mouse.wheel(0, -100);
  await tab.keyboard.up('Control');
  await waitIn(page, 'the wheel zoom', () => JSON.parse(localStorage.getItem('pref') ?? '{}').zoom === 105);
  await tab.keyboard.press('Control+0');
});

test('the photo viewer pages through three pictures, wrapping, and closes on Escape; the photo list opens it too', { timeout: 60_000 }, async () => {
  const atMe = `@${me}`;
  for (const n of ['a.png', 'b.png', 'c.png']) await peer.engine.sendFile(atMe, PNG, n, 'image/png');
  await openPeerChat();
  await waitIn(page, 'three pictures', () => document.querySelectorAll('#msgs img[data-view]').length >= 3, null, 20_000);
  await page.run(() => [...document.querySelectorAll('#msgs img[data-view]')].at(-1).click());
  await waitIn(page, 'the viewer', () => document.querySelector('.viewer.vw .vw-count') !== null);
  assert.equal(await textIn('.viewer .vw-count'), '3 из 3');
  await flow.shoot(page, process.env.SCREENSHOTS, 'chromium', 'viewer');
  assert.equal(await textIn('.viewer .vw-hint'), 'Колёсико — приблизить · двойной клик — 100%' + ' · ← → листать');
  await tab.keyboard.press('ArrowRight');
  assert.equal(await textIn('.viewer .vw-count'), '1 из 3');
  await tab.keyboard.press('ArrowLeft');
  await tab.keyboard.press('ArrowLeft');
  assert.equal(await textIn('.viewer .vw-count'), '2 из 3');
  const link = await page.run(() => {
    const a = document.querySelector('.viewer a[download]');
    return { href: a?.getAttribute('href') ?? '', name: a?.getAttribute('download') };
  });
  assert.ok(!link.href.includes('&dl=1'), link.href);
  assert.equal(link.name, 'b.png');
  await tab.keyboard.press('Escape');
  await waitIn(page, 'the viewer gone', () => document.querySelector('.viewer') === null);
  assert.equal(await page.run(() => document.getElementById('modal').classList.contains('hide')), true);

  // The chat's photo list: newest first under this month's heading; a row opens the viewer over
  // the listed photos, "Показать в чате" closes the page.
  await waitIn(page, 'the photo counter', () => {
    const b = document.querySelector('[data-list="img"], [data-list="image"]');
    b?.click();
    return Boolean(b);
  });
  await waitIn(page, 'the photo list', () => document.querySelectorAll('#modal .ml-row.ml-img').length >= 3);
  const list = await page.run(() => ({
    title: document.querySelector('#modal .pv-title')?.textContent,
    months: [...document.querySelectorAll('#modal .ml-month')].map((m) => m.textContent),
    back: Boolean(document.querySelector('#modal .pv-back')),
    line: document.querySelector('#modal .ml-row.ml-img .ml-s')?.textContent ?? '',
  }));
  const month = ['Январь', 'Февраль', 'Март', 'Апрель', 'Май', 'Июнь', 'Июль', 'Август', 'Сентябрь', 'Октябрь', 'Ноябрь', 'Декабрь'][new Date().getMonth()];
  assert.deepEqual([list.title, list.months, list.back], ['Фотографии', [month], true]);
  await flow.shoot(page, process.env.SCREENSHOTS, 'chromium', 'photo-list');
  assert.match(list.line, /^\d{1,2} [а-я]{3} в \d{1,2}:\d\d · 1 КБ$/);
  await page.run(() => document.querySelector('#modal .ml-row.ml-img').click());
  await waitIn(page, 'the viewer over the list', () => document.querySelector('.viewer .vw-count')?.textContent === '1 из 3');
  await tab.keyboard.press('Escape');
  await page.run(() => document.querySelector('#modal .ml-row.ml-img .ml-go').click());
  await waitIn(page, 'the list closed', () => document.getElementById('modal').classList.contains('hide'));
});

test('the video player steps its speed 1×, 1.25×, 1.5×, 2×, 0.5×, 1×', { timeout: 60_000 }, async () => {
  await peer.engine.sendFile(`@${me}`, Buffer.alloc(2048, 7), 'clip.mp4', 'video/mp4');
  await openPeerChat();
  await waitIn(page, 'the video', () => document.querySelector('#msgs [data-video]') !== null, null, 20_000);
  await page.run(() => [...document.querySelectorAll('#msgs [data-video]')].at(-1).click());
  await waitIn(page, 'the player', () => document.querySelector('.viewer.vp .vp-speed') !== null);
  await flow.shoot(page, process.env.SCREENSHOTS, 'chromium', 'video-player');
  const speeds = [await textIn('.vp-speed')];
  for (let i = 0; i < 5; i++) {
    await tab.click('.vp-speed');
    speeds.push(await textIn('.vp-speed'));
  }
  assert.deepEqual(speeds, ['1×', '1.25×', '1.5×', '2×', '0.5×', '1×']);
  assert.equal(await page.run(() => document.querySelector('.vp-vol').value), '1');
  // Its bytes are no video: the player says so rather than loading for ever.
  await waitIn(page, 'the failure line', () => document.querySelector('.vp-load.on .vp-lt')?.textContent === 'Видео не загрузилось: этот формат не воспроизводится', null, 20_000);
  await sleep(100);
  await tab.keyboard.press('Escape');
  await waitIn(page, 'the player gone', () => document.querySelector('.viewer') === null);
  assert.deepEqual(errors, []);
});
