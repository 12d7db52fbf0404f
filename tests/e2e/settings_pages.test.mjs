// The notification and chat look pages in headless Chromium on a profile folder of its own: the
// development build of the page, logged in with a remembered login through tools/devbridge to
// the development server. A restart is the browser closed and launched again on that folder.
//
// Needs what scripts/test.d/40-page.sh provides: PAGE_PORT, DIST_DEV and the shared server.
import '../../web/test/support/build_defines.js';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromiumPage, launchChromiumProfile, serveDist } from './page_support.mjs';
import { onChatScreen, shoot, waitIn } from './login_flow.mjs';
import { DevServer, uniqueName } from '../integration/support.js';
import { settingsState } from './settings_state.mjs';

const { PAGE_PORT, DIST_DEV } = process.env;
const PASSWORD = 'пароль для проверки';
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'settings-pages-'));
const errors = [];
let server;
let pageServer;

before(async () => {
  assert.ok(PAGE_PORT && DIST_DEV, 'PAGE_PORT and DIST_DEV are needed');
  server = DevServer.shared();
  pageServer = await serveDist(path.resolve(DIST_DEV), Number(PAGE_PORT));
  const { ctx, page } = await start(false);
  await page.evaluate(({ name, pw, port, fp }) => window.__ombrel.api('login', {
    mode: 'first', name, pw, host: '127.0.0.1', port, fp, remember: true,
  }), { name: uniqueName('sp'), pw: PASSWORD, port: server.port, fp: server.fingerprint });
  await ctx.close();
});

after(async () => {
  const { ctx, page } = await start(false);
  await page.evaluate(() => window.__ombrel.api('logout')).catch(() => {});
  await ctx.close();
  pageServer?.close();
  fs.rmSync(profile, { recursive: true, force: true });
  assert.deepEqual(errors, []);
});

// The browser on the test's profile with the page loaded (on the chat screen unless asked not to
// wait for it); tones are counted, not played.
let open = null;
async function start(chats = true) {
  // A test that failed half-way left its browser on the profile.
  await open?.close().catch(() => {});
  const ctx = await launchChromiumProfile(profile, { viewport: { width: 1280, height: 800 } });
  open = ctx;
  const page = ctx.pages()[0] ?? (await ctx.newPage());
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(() => {
    window.__tones = 0;
    const param = () => ({ value: 0, setValueAtTime() {}, exponentialRampToValueAtTime() {} });
    window.AudioContext = class {
      state = 'running';
      currentTime = 0;
      destination = {};
      resume() { return Promise.resolve(); }
      createOscillator() {
        window.__tones += 1;
        return { type: '', frequency: param(), connect: (g) => g, start() {}, stop() {} };
      }
      createGain() { return { gain: param(), connect: (d) => d }; }
    };
  });
  await page.goto(`http://127.0.0.1:${PAGE_PORT}/index.html`);
  await page.waitForFunction(() => window.__ombrel?.api);
  if (chats) await onChatScreen(chromiumPage(page));
  return { ctx, page };
}

// A page opened from its tile in the side menu, ready once its last control is there.
async function openTile(page, label) {
  if (await page.evaluate(() => !document.getElementById('modal').classList.contains('hide'))) await page.keyboard.press('Escape');
  await page.click('#burger');
  await page.locator('#drawer .dr-tile', { hasText: label }).click();
  await waitIn(chromiumPage(page), `the page ${label}`, () => document.querySelector('.mdl.pv .pv-body .pv-card:last-child') !== null);
}
const openNotify = (page) => openTile(page, 'Звуки');
const openChat = (page) => openTile(page, 'Вид чатов');
const tones = (page) => page.evaluate(() => window.__tones);
const ctl = (page, field, v) => page.locator(v === undefined ? `[data-pref="${field}"]` : `[data-pref="${field}"][data-v="${v}"]`);

const state = (page) => page.evaluate(settingsState);

// A 2000 × 1000 picture as the chooser would hand it over.
async function choosePhoto(page, w, h) {
  const bytes = await page.evaluate(
    async ([w, h]) => {
      const c = new OffscreenCanvas(w, h);
      const g = c.getContext('2d');
      for (let i = 0; i < 400; i++) {
        g.fillStyle = `hsl(${i * 37} 80% 50%)`;
        g.fillRect((i * 53) % w, (i * 97) % h, 90, 90);
      }
      const blob = await c.convertToBlob({ type: 'image/png' });
      return [...new Uint8Array(await blob.arrayBuffer())];
    },
    [w, h],
  );
  await ctl(page, 'wallImg').setInputFiles({ name: 'wall.png', mimeType: 'image/png', buffer: Buffer.from(bytes) });
}

const toastText = (page) => page.locator('.toast, #toast').last().textContent();

test('the notification page: corner shows the example there, the volume plays on release only, tones play once', async () => {
  const { ctx, page } = await start();
  await openNotify(page);
  await shoot(chromiumPage(page), process.env.SCREENSHOTS, 'chromium', 'notify-settings');
  for (const pos of ['tl', 'tr', 'bl', 'br']) {
    const before = await page.locator('#bnHost .bnr').count();
    await ctl(page, 'bnPos', pos).click();
    assert.equal(await page.locator('#bnHost').getAttribute('class'), `bn-${pos}`, pos);
    assert.equal(await page.locator('#bnHost .bnr').count(), Math.min(before + 1, 3), pos);
    assert.equal(await page.locator('#bnHost .bnr .bn-b').last().textContent(), 'Так выглядит новое сообщение');
  }
  const cases = [
    ['move the slider', async () => page.locator('[data-pref="vol"]').evaluate((el) => { el.value = '35'; el.dispatchEvent(new Event('input')); }), 0],
    ['release it', async () => page.locator('[data-pref="vol"]').evaluate((el) => el.dispatchEvent(new Event('change'))), 1],
    ['pick a tone of one note', async () => ctl(page, 'tone', 'drop').click(), 1],
    ['pick a tone of three', async () => ctl(page, 'tone', 'note').click(), 3],
  ];
  for (const [what, act, notes] of cases) {
    const was = await tones(page);
    await act();
    assert.equal((await tones(page)) - was, notes, what);
  }
  assert.equal(await page.locator('.sp-range .sp-pc').first().textContent(), '35%');
  const pref = await page.evaluate(() => JSON.parse(localStorage.getItem('pref')));
  assert.equal(pref.vol, 35);
  assert.equal(pref.tone, 'note');
  await ctx.close();
});

test('the own wallpaper: shrunk to a 1600 × 800 JPEG; over the storage quota the old one stays', async () => {
  const { ctx, page } = await start();
  await openChat(page);
  await shoot(chromiumPage(page), process.env.SCREENSHOTS, 'chromium', 'chat-settings');
  await choosePhoto(page, 2000, 1000);
  await page.waitForFunction(() => localStorage.getItem('wallImg'));
  const size = await page.evaluate(async () => {
    const img = new Image();
    img.src = localStorage.getItem('wallImg');
    await img.decode();
    return [img.naturalWidth, img.naturalHeight, img.src.slice(0, 23)];
  });
  assert.deepEqual(size, [1600, 800, 'data:image/jpeg;base64,']);
  assert.equal(await toastText(page), '✓ Обои установлены');
  const stored = await page.evaluate(() => localStorage.getItem('wallImg'));

  // The storage refuses anything as long as the photo.
  await page.evaluate(() => {
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v) {
      if (k === 'wallImg') throw new DOMException('full', 'QuotaExceededError');
      return set.call(this, k, v);
    };
  });
  await openChat(page);
  await choosePhoto(page, 1200, 900);
  await page.waitForFunction(() => [...document.querySelectorAll('.toast, #toast')].some((t) => t.textContent === 'Фото слишком большое'));
  assert.equal(await page.evaluate(() => localStorage.getItem('wallImg')), stored);

  // Not a picture at all.
  await ctl(page, 'wallImg').setInputFiles({ name: 'x.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') });
  await page.waitForFunction(() => [...document.querySelectorAll('.toast, #toast')].some((t) => t.textContent === 'Не удалось открыть файл'));
  await ctx.close();
});

test('every setting of both pages survives a restart, with its effect on the page', async () => {
  let { ctx, page } = await start();
  await openNotify(page);
  for (const field of ['bn', 'sound', 'preview', 'nDm', 'nGrp', 'qOn', 'cMuted', 'cChats', 'os']) await ctl(page, field).click();
  await ctl(page, 'bnPos', 'tl').click();
  await ctl(page, 'bnN', '5').click();
  await ctl(page, 'bnSec', '15').click();
  await ctl(page, 'qFrom').fill('22:15');
  await ctl(page, 'qTo').fill('06:45');
  await page.locator('[data-pref="vol"]').evaluate((el) => { el.value = '40'; el.dispatchEvent(new Event('change')); });
  await ctl(page, 'tone', 'soft').click();

  await openChat(page);
  await ctl(page, 'mode', 'light').click();
  for (const field of ['enter', 'big', 'tbReply', 'tbReact', 'animStk', 'animChat', 'animUi', 'gloss']) await ctl(page, field).click();
  await ctl(page, 'dbl', 'react').click();
  await ctl(page, 'rail', 'right').click();
  await ctl(page, 'wall', 'forest').click();
  await page.locator('[data-pref="wallDim"]').evaluate((el) => { el.value = '55'; el.dispatchEvent(new Event('input')); el.dispatchEvent(new Event('change')); });
  await ctl(page, 'accent', 'gold').click();
  await page.locator('#c_bg').evaluate((el) => { el.value = '#203040'; el.dispatchEvent(new Event('input')); });
  await choosePhoto(page, 800, 600);
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('pref')).wall === 'img');
  const want = await state(page);
  assert.deepEqual(want.pref, {
    ...want.pref,
    bn: false, sound: false, preview: false, nDm: false, nGrp: false, qOn: true, cMuted: true, cChats: true, os: false,
    bnPos: 'tl', bnN: 5, bnSec: 15, qFrom: '22:15', qTo: '06:45', vol: 40, tone: 'soft',
    enter: false, big: true, tbReply: false, tbReact: false, animStk: false, animChat: false, animUi: false, gloss: false,
    dbl: 'react', rail: 'right', wall: 'img', wallDim: 55,
  });
  assert.deepEqual(want.keys, { mode: 'light', accent: 'gold', accentHex: null, customBg: '#203040' });
  assert.deepEqual(want.classes, ['bigtxt', 'no-tb-reply', 'no-tb-react', 'no-anim-chat', 'no-anim-ui', 'no-anim-stk']);
  assert.equal(want.rail, 'right');
  assert.equal(want.wall, true);
  await ctx.close();

  ({ ctx, page } = await start());
  assert.deepEqual(await state(page), want);
  // The pages show what was kept.
  await openNotify(page);
  for (const field of ['bn', 'sound', 'preview', 'os']) assert.equal(await ctl(page, field).isChecked(), false, field);
  for (const field of ['qOn', 'cChats']) assert.equal(await ctl(page, field).isChecked(), true, field);
  assert.equal(await ctl(page, 'qFrom').inputValue(), '22:15');
  assert.match(await ctl(page, 'bnPos', 'tl').getAttribute('class'), /\bon\b/);
  await openChat(page);
  assert.match(await ctl(page, 'rail', 'right').getAttribute('class'), /\bon\b/);
  assert.match(await ctl(page, 'wall', 'img').getAttribute('class'), /\bon\b/);
  assert.equal(await ctl(page, 'big').isChecked(), true);

  // Resetting the own colours brings the mode's accent back.
  await page.locator('[data-pref="resetColours"]').click();
  assert.deepEqual(
    await page.evaluate(() => [localStorage.getItem('customBg'), localStorage.getItem('accent'), document.documentElement.style.getPropertyValue('--acc')]),
    [null, 'blue', '#4ea4f5'],
  );
  await ctx.close();
});
