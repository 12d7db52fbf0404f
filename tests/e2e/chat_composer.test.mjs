// The composer in headless Chromium: the development build of the page, logged in through
// tools/devbridge to the development server, writes, edits, attaches, records and sends stickers
// to a node account, which checks what arrived.
//
// Needs what tests/e2e/page_files.test.mjs needs; started by scripts/test.d/40-page.sh.
import '../../web/test/support/build_defines.js';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { signedUpPage } from './page_support.mjs';
import { TestAccount, keepConnected, sleep, uniqueName, waitFor } from '../integration/support.js';

const PASSWORD = 'пароль для проверки';
const MiB = 1_048_576;

let server;
let pageServer;
let browser;
let page;
let me;
let peer;
let stopPeer;
const errors = [];

const inMe = () => `@${me}`;
const peerMsgs = () => peer.chat(inMe());
async function peerGot(match, what) {
  await waitFor(() => peerMsgs().find(match), what);
  return peerMsgs().find(match);
}

async function openTheChat() {
  await page.waitForSelector(`#clist [data-chat="@${peer.name}"]`, { timeout: 20_000 });
  await page.click(`#clist [data-chat="@${peer.name}"]`);
  await page.waitForFunction(() => document.querySelectorAll('#msgs [data-id]').length > 0, null, { timeout: 20_000 });
}

// A fresh page on the remembered login, in the chat with the node account.
async function freshPage() {
  await page.reload();
  await page.waitForFunction(() => !document.getElementById('app').classList.contains('hide'), null, { timeout: 20_000 });
  await page.evaluate(() => {
    localStorage.setItem('ombrel.media.mic', '1');
    window.__toasts = [];
    new MutationObserver((list) => {
      for (const m of list) for (const n of m.addedNodes) if (n.classList?.contains('toast')) window.__toasts.push([n.textContent, n.classList.contains('bad')]);
    }).observe(document.body, { childList: true });
  });
  await openTheChat();
}

const toasts = () => page.evaluate(() => window.__toasts);
const modalTitle = () => page.evaluate(() => document.querySelector('#modal:not(.hide) h3')?.textContent ?? null);
const clickText = (sel, text) => page.locator(sel, { hasText: text }).first().click();

before(async () => {
  ({ server, pageServer, browser, page, me } = await signedUpPage({
    prefix: 'cm', password: PASSWORD, errors,
    args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'],
  }));
  peer = await (await TestAccount.open(uniqueName('cp'))).signUp(server);
  stopPeer = keepConnected([peer], server);
  await peer.engine.sendMessage(inMe(), 'привет');
  await page.waitForFunction(async (chat) => (await window.__ombrel.api('history', { chat })).length > 0, `@${peer.name}`,
    { polling: 100, timeout: 30_000 });
  await freshPage();
});

after(async () => {
  await page?.evaluate(() => window.__ombrel.api('logout')).catch(() => {});
  await stopPeer?.();
  await peer?.shutdown();
  await browser?.close();
  pageServer?.close();
  assert.deepEqual(errors, []);
});

test('Enter sends, Shift+Enter breaks the line; with the Enter preference off only Ctrl+Enter sends', async () => {
  await page.click('#inp');
  await page.keyboard.type('первая');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('вторая');
  assert.equal(await page.inputValue('#inp'), 'первая\nвторая');
  await page.keyboard.press('Enter');
  await peerGot((m) => m.text === 'первая\nвторая', 'the two-line text');
  assert.equal(await page.inputValue('#inp'), '');

  await page.evaluate(() => localStorage.setItem('pref', JSON.stringify({ ...JSON.parse(localStorage.getItem('pref') || '{}'), enter: false })));
  await freshPage();
  await page.click('#inp');
  await page.keyboard.type('по Ctrl');
  await page.keyboard.press('Enter');
  assert.equal(await page.inputValue('#inp'), 'по Ctrl\n');
  await page.keyboard.press('Control+Enter');
  await peerGot((m) => m.text === 'по Ctrl\n', 'the Ctrl+Enter text');
  await page.evaluate(() => localStorage.setItem('pref', JSON.stringify({ ...JSON.parse(localStorage.getItem('pref')), enter: true })));
  await freshPage();
});

test('Up arrow edits the last own text; a failed edit stays under way and the next Enter edits', async () => {
  await page.click('#inp');
  await page.keyboard.type('было');
  await page.keyboard.press('Enter');
  const sent = await peerGot((m) => m.text === 'было', 'the text to edit');
  await page.waitForFunction((id) => document.querySelector(`#msgs [data-id="${id}"]`), sent.id);
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.inputValue('#inp'), 'было');
  assert.match(await page.textContent('#replybar'), /Изменить сообщение/);

  // The controller refuses the first edit.
  await page.evaluate(() => {
    const real = window.__ombrel.api;
    window.__ombrel.api = (name, body) => {
      if (name !== 'edit') return real(name, body);
      window.__ombrel.api = real;
      return Promise.reject(new Error('Нет связи с сервером.'));
    };
  });
  await page.fill('#inp', 'стало');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__toasts.some(([t, bad]) => bad && t === 'Нет связи с сервером.'));
  assert.equal(await page.inputValue('#inp'), 'стало');
  assert.match(await page.textContent('#replybar'), /Изменить сообщение/);
  const count = peerMsgs().length;
  await page.keyboard.press('Enter');
  await waitFor(() => peer.find(inMe(), sent.id)?.text === 'стало', 'the edit at the node account');
  assert.equal(peerMsgs().length, count, 'no new message');
  assert.ok(await page.isHidden('#replybar'));

  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#inp'), '');
  assert.ok(await page.isHidden('#replybar'));
});

test('2 MiB goes as one message, one byte more streams with an upload card', async () => {
  await page.evaluate(() => {
    window.__cards = 0;
    new MutationObserver(() => {
      if (document.querySelector('#upq .upc')) window.__cards++;
    }).observe(document.body, { childList: true, subtree: true });
  });
  for (const [size, name, big] of [[2 * MiB, 'ровно.bin', false], [2 * MiB + 1, 'больше.bin', true]]) {
    await page.setInputFiles('#fileIn', { name, mimeType: 'application/zip', buffer: Buffer.alloc(size, 7) });
    await page.waitForFunction(() => document.querySelector('#modal:not(.hide) h3')?.textContent === 'Отправить файл');
    await clickText('#modal button', 'Отправить');
    const got = await peerGot((m) => m.f?.n === name, name);
    assert.deepEqual([got.f.s, got.f.m], [size, 'application/zip'], name);
    assert.equal((await page.evaluate(() => window.__cards)) > 0, big, `${name}: upload card`);
  }
  await page.waitForFunction(() => !document.querySelector('#upq'));
  assert.ok((await toasts()).some(([t]) => t === 'Шифруем и отправляем «ровно.bin»…'));
});

// A PNG of w × h drawn in the page.
const png = (w, h) => page.evaluate(async ([w, h]) => {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  const g = c.getContext('2d');
  g.fillStyle = '#c33';
  g.fillRect(0, 0, w / 2, h);
  const url = c.toDataURL('image/png');
  return url.slice(url.indexOf(',') + 1);
}, [w, h]).then((b64) => Buffer.from(b64, 'base64'));

test('the confirmation gathers several files and sends pictures as plain files, the caption with the last', async () => {
  const pic = await png(40, 30);
  await page.setInputFiles('#fileIn', [{ name: 'a.png', mimeType: 'image/png', buffer: pic }, { name: 'b.png', mimeType: 'image/png', buffer: pic }]);
  await page.waitForFunction(() => document.querySelector('#modal:not(.hide) h3')?.textContent === 'Отправить 2 фото');
  await page.waitForFunction(() => document.activeElement?.classList.contains('cs-cap'));
  // Files dropped on the chat area join the open dialog.
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['ccc'], 'c.txt', { type: 'text/plain' }));
    const area = document.querySelector('main.chat');
    for (const type of ['dragenter', 'dragover', 'drop']) area.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  assert.equal(await modalTitle(), 'Отправить 3 файла(ов)');
  await page.locator('#modal .cs-row', { hasText: 'c.txt' }).locator('button[title="Убрать"]').click();
  assert.equal(await modalTitle(), 'Отправить 2 фото');
  await page.check('#modal .cs-as input');
  assert.equal(await modalTitle(), 'Отправить 2 файла(ов)');
  assert.equal(await page.locator('#modal .cs-row').count(), 2);
  await page.click('#modal .cs-cap');
  await page.keyboard.type('  подпись  ');
  await page.keyboard.press('Enter');
  const a = await peerGot((m) => m.f?.n === 'a.png', 'a.png');
  const b = await peerGot((m) => m.f?.n === 'b.png', 'b.png');
  assert.deepEqual([a.f.m, a.text, b.f.m, b.text], ['application/octet-stream', '', 'application/octet-stream', 'подпись']);
});

test('a voice note from the fake microphone goes named and typed by what was recorded; a short one is dropped', async () => {
  await page.click('#bMic');
  await page.waitForFunction(() => document.getElementById('bMic').classList.contains('rec'));
  await sleep(400);
  await page.click('#bMic');
  await sleep(300);
  assert.equal(await modalTitle(), null, 'under 0.7 s nothing is asked');

  await page.click('#bMic');
  await page.waitForFunction(() => document.getElementById('bMic').classList.contains('rec'));
  await sleep(1600);
  await page.click('#bMic');
  await page.waitForFunction(() => document.querySelector('#modal:not(.hide) h3')?.textContent === 'Отправить голосовое?');
  await clickText('#modal button', 'Отправить');
  const got = await peerGot((m) => m.f?.n?.startsWith('Голосовое.'), 'the voice note');
  assert.deepEqual([got.f.n, got.f.m], ['Голосовое.webm', 'audio/webm']);
  assert.ok(got.f.d >= 1 && got.f.d <= 3, `its seconds: ${got.f.d}`);
  assert.ok(got.f.s > 500, `recorded bytes: ${got.f.s}`);
});

test('a video note from the fake camera: filters, the record button, sent named and typed by the recorder', async () => {
  await page.evaluate(() => localStorage.setItem('ombrel.media.cam', '1'));
  await page.click('#bCam');
  await page.waitForFunction(() => document.querySelector('#modal:not(.hide) h3')?.textContent === 'Капсула');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#modal .cap-fx button')].map((b) => b.textContent)),
    ['Обычный', 'Тёплый', 'Ч/Б', 'Неон', 'Кино']);
  await page.click('#modal [data-fx="mono"]');
  const send = page.locator('#modal .btn', { hasText: 'Отправить' });
  // A take under a second is dropped.
  await page.click('#modal .cap-rec');
  await sleep(500);
  await page.click('#modal .cap-rec');
  await sleep(300);
  assert.ok(await send.isDisabled());
  await page.click('#modal .cap-rec');
  await sleep(1800);
  await page.click('#modal .cap-rec');
  await page.waitForFunction(() => ![...document.querySelectorAll('#modal .btn')].find((b) => b.textContent === 'Отправить').disabled);
  await send.click();
  const got = await peerGot((m) => m.f?.vm, 'the video note');
  assert.deepEqual([got.f.n, got.f.m], ['Капсула.webm', 'video/webm']);
  assert.ok(got.f.d >= 1 && got.f.d <= 3, `its seconds: ${got.f.d}`);
  assert.ok(await page.evaluate(() => document.getElementById('modal').classList.contains('hide')));

  // In the chat it loops muted; a click plays it from the start with sound, another pauses it.
  const bubble = `#msgs [data-id="${got.id}"] .vn`;
  await page.waitForSelector(bubble);
  const state = () => page.$eval(bubble, (b) => ({ on: b.classList.contains('on'), muted: b.querySelector('video').muted, paused: b.querySelector('video').paused }));
  assert.deepEqual((({ on, muted }) => ({ on, muted }))(await state()), { on: false, muted: true });
  await page.click(bubble);
  await page.waitForFunction((sel) => !document.querySelector(sel).querySelector('video').paused, bubble);
  assert.deepEqual(await state(), { on: true, muted: false, paused: false });
  await page.click(bubble);
  assert.deepEqual(await state(), { on: true, muted: false, paused: true });
});

const tabs = () => page.evaluate(() => [...document.querySelectorAll('#emtabs .em-tab')].map((t) => t.title));

test('the emoji panel: sections, recent emoji, own stickers and GIFs added, sent and removed', async () => {
  await page.evaluate(() => localStorage.removeItem('recEmo'));
  await page.click('#bEmo');
  const base = ['Мои стикеры', 'Мои GIF', 'Стикеры', 'Смайлы', 'Жесты', 'Животные', 'Еда', 'Активности', 'Предметы', 'Символы'];
  assert.deepEqual(await tabs(), base);
  await page.locator('#emscroll .em', { hasText: '✌️' }).first().click();
  assert.equal(await page.inputValue('#inp'), '✌️');
  await page.fill('#inp', '');
  // A click outside closes; the next opening shows the recent emoji first.
  await page.click('#msgs');
  assert.ok(await page.isHidden('#emo'));
  await page.click('#bEmo');
  assert.deepEqual(await tabs(), ['Недавние', ...base]);

  const add = async (section, file) => {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`#emscroll [data-sec="${section}"] .stk-add`)]);
    await chooser.setFiles(file);
  };
  await add('own-stk', { name: 'big.png', mimeType: 'image/png', buffer: await png(2000, 1000) });
  await page.waitForFunction(() => window.__toasts.some(([t]) => t === '✓ Стикер добавлен'));
  const GIF = Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64');
  await add('own-gif', { name: 'a.gif', mimeType: 'image/gif', buffer: GIF });
  await page.waitForFunction(() => window.__toasts.some(([t]) => t === '✓ GIF добавлен'));
  const own = await page.evaluate(async () => {
    const { list } = await window.__ombrel.api('my_stk', {});
    const stk = list.find((s) => s.kind === 'stk');
    const link = window.__kf.stk(stk.id);
    const url = link.includes('#kf=') ? await window.__kf.retry(link.split('#kf=')[1]) : link;
    const bmp = await createImageBitmap(await (await fetch(url)).blob());
    return {
      kinds: list.map((s) => [s.kind, s.m]),
      size: [bmp.width, bmp.height],
      shown: ['own-stk', 'own-gif'].map((k) => document.querySelectorAll(`#emscroll [data-sec="${k}"] [data-stk]`).length),
    };
  });
  assert.deepEqual(own, { kinds: [['gif', 'image/gif'], ['stk', 'image/webp']], size: [512, 256], shown: [1, 1] });

  await page.click('#emscroll [data-sec="own-stk"] [data-stk]');
  const stk = await peerGot((m) => m.f?.stk, 'the own sticker');
  assert.deepEqual([stk.f.n, stk.f.m], ['sticker.webp', 'image/webp']);
  assert.ok(await page.isHidden('#emo'));
  await page.click('#bEmo');
  await page.click('#emscroll [data-sec="own-gif"] [data-stk]');
  const gif = await peerGot((m) => m.f?.gif, 'the own GIF');
  assert.deepEqual([gif.f.n, gif.f.m, Buffer.from(await peer.engine.download(gif.f)).equals(GIF)], ['animation.gif', 'image/gif', true]);
  // A big-emoji sticker goes as a text of its own; what was typed stays.
  await page.fill('#inp', 'черновик');
  await page.click('#bEmo');
  await page.locator('#emscroll [data-sec="stk"] .em', { hasText: '🔥' }).click();
  await peerGot((m) => m.text === '🔥', 'the big-emoji sticker');
  assert.equal(await page.inputValue('#inp'), 'черновик');
  await page.fill('#inp', '');

  await page.click('#bEmo');
  await page.click('#emscroll [data-sec="own-gif"] [data-stk]', { button: 'right' });
  assert.equal(await modalTitle(), 'Удалить из своих?');
  await clickText('#modal button', 'Удалить');
  await page.waitForFunction(() => !document.querySelector('#emscroll [data-sec="own-gif"] [data-stk]') && !document.getElementById('emo').classList.contains('hide'));
  assert.deepEqual((await page.evaluate(() => window.__ombrel.api('my_stk', {}))).list.map((s) => s.kind), ['stk']);
});
