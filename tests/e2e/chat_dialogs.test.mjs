// The new chat and new group dialogs, the shortcut page, the office page and the partner card in
// headless Chromium: the development build of the page, logged in with a remembered login
// through tools/devbridge to the development server, with two node accounts to find.
//
// Needs what tests/e2e/page_files.test.mjs needs (PAGE_PORT, DIST_DEV and the shared
// development server), all set by scripts/test.d/40-page.sh.
import '../../web/test/support/build_defines.js';
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { chromiumPage, recordCalls, signedUpPage } from './page_support.mjs';
import { onChatScreen, waitIn } from './login_flow.mjs';
import { DevServer, TestAccount, uniqueName } from '../integration/support.js';

const PASSWORD = 'пароль для проверки';
// A display name that would run script as markup and turn the text around it.
const HOSTILE = '"><img src=x onerror=__ran=1>\u202e';

let server;
let pageServer;
let browser;
let page;
const peers = [];
const errors = [];

const pw = () => chromiumPage(page);
const wait = (what, fn, arg, ms) => waitIn(pw(), what, fn, arg, ms);
const modalShown = () => page.evaluate(() => !document.getElementById('modal').classList.contains('hide'));
const calls = (name) => page.evaluate((n) => window.__calls.filter((c) => c.name === n), name);

// The page reloaded on its remembered login ends on the chat screen.
async function reloadToChats() {
  await page.reload();
  await onChatScreen(pw());
  await page.waitForFunction(() => window.__ombrel?.api);
  await recordCalls(page);
}

before(async () => {
  ({ server, pageServer, browser, page } = await signedUpPage({
    prefix: 'dg', password: PASSWORD, errors, viewport: { width: 1280, height: 800 },
    beforeLoad: () => DevServer.shared().control('partner_card', { p: null }),
  }));
  for (const prefix of ['dfa', 'dfb']) {
    const peer = await (await TestAccount.open(uniqueName(prefix))).signUp(server);
    if (prefix === 'dfb') await peer.engine.setProfile(HOSTILE, '', '');
    peers.push(peer.name);
    await peer.shutdown();
  }
  await reloadToChats();
});

after(async () => {
  await server?.control('partner_card', { p: null });
  await page?.evaluate(() => window.__ombrel.api('logout')).catch(() => {});
  await browser?.close();
  pageServer?.close();
  assert.deepEqual(errors.map(String), []);
});

// Each test starts with no window open, whatever the one before left.
beforeEach(async () => {
  if (await modalShown()) await page.keyboard.press('Escape');
});

async function openNewChat() {
  await page.click('#bNew');
  await wait('the new chat window', () => document.activeElement?.id === 'nc_q');
}

test('the new chat window finds people as one types and opens a chat by a found user or an exact name', async () => {
  const [first, second] = peers;
  await openNewChat();
  const texts = await page.evaluate(() => [...document.querySelectorAll('#modal h3, #modal p, #modal button')].map((e) => e.textContent));
  assert.deepEqual(texts, ['Новый чат', 'Начни вводить имя, найдём человека. Или впиши точное имя.', 'Открыть чат',
    'Сканировать QR друга', 'Пригласить друга в Tolva', 'Создать группу']);

  // Nobody for a text that matches nobody; a text too short empties the list at once.
  await page.fill('#nc_q', 'zq_nobody_here');
  await wait('no hits', () => document.querySelector('#nc_res .nc-none')?.textContent === 'Никого не нашли.');
  await page.fill('#nc_q', ' @z');
  await wait('the list emptied', () => document.getElementById('nc_res').childElementCount === 0);
  assert.equal((await calls('find_users')).length, 1, 'one search for the long text, none for the short one');

  await page.fill('#nc_q', first.slice(0, 6));
  await page.waitForSelector(`#nc_res .nc-hit[data-name="${first}"]`);
  const hit = await page.evaluate((n) => [...document.querySelectorAll(`#nc_res .nc-hit[data-name="${n}"] .nc-who > *`)].map((e) => e.textContent), first);
  assert.deepEqual(hit, [first, `@${first}`]);
  assert.deepEqual((await calls('find_users')).at(-1).body, { q: first.slice(0, 6) });
  await page.click(`#nc_res .nc-hit[data-name="${first}"]`);
  await wait('the window closed', () => document.getElementById('modal').classList.contains('hide'));
  assert.deepEqual((await calls('open_chat')).map((c) => [c.body, c.result?.key]), [[{ name: first }, `@${first}`]]);

  // A hostile display name is shown as text, its direction mark dropped.
  await openNewChat();
  await page.fill('#nc_q', second.slice(0, 6));
  await page.waitForSelector(`#nc_res .nc-hit[data-name="${second}"]`);
  const shown = await page.evaluate((n) => ({
    name: document.querySelector(`#nc_res .nc-hit[data-name="${n}"] .nc-who b`).textContent,
    markup: document.querySelectorAll('#nc_res img, #nc_res svg:not(.ic)').length, ran: window.__ran ?? null,
  }), second);
  assert.deepEqual(shown, { name: HOSTILE.replace('\u202e', ''), markup: 0, ran: null });

  // The exact name, typed with an at sign and blanks, opened with Enter.
  await page.fill('#nc_q', ` @${second} `);
  await page.keyboard.press('Enter');
  await wait('the window closed', () => document.getElementById('modal').classList.contains('hide'));
  assert.deepEqual((await calls('open_chat')).at(-1).result?.key, `@${second}`);
});

test('an unknown name stays in the window with the server refusal on its error line', async () => {
  await openNewChat();
  await page.fill('#nc_q', 'zz_no_such_user');
  await page.click('#nc_go');
  await wait('the error', () => document.getElementById('nc_e')?.textContent === 'Такого пользователя нет на сервере.');
  assert.equal(await modalShown(), true);
  await page.keyboard.press('Escape');
});

test('a new group needs a name, then opens made with the people picked', async () => {
  await openNewChat();
  await page.click('#nc_grp');
  await wait('the group window', () => document.activeElement?.id === 'ng_n');
  assert.equal(await page.getAttribute('#ng_n', 'placeholder'), 'Например: Семья');
  await page.fill('#ng_n', '   ');
  await page.keyboard.press('Enter');
  await wait('the error', () => document.getElementById('ng_e')?.textContent === 'Придумай название группы.');
  assert.equal((await calls('create_group')).length, 0);

  await page.fill('#ng_n', 'Семья <b>');
  await page.click('#ng_go');
  await wait('the window closed', () => document.getElementById('modal').classList.contains('hide'));
  const [made] = await calls('create_group');
  assert.deepEqual(made.body, { name: 'Семья <b>', members: '' });
  const list = await page.evaluate(() => window.__ombrel.api('chats'));
  assert.ok(list.some((r) => r.key === made.result.key && r.name === 'Семья <b>'), JSON.stringify(list));
});

test('Ctrl+/ opens the shortcut page from a window too, a row per shortcut with its keys as caps', async () => {
  await openNewChat();
  await page.keyboard.press('Control+/');
  await page.waitForSelector('#modal .keys .key-row');
  const rows = await page.evaluate(() => [...document.querySelectorAll('#modal .key-row')].map((r) => ({
    text: r.firstChild.textContent, caps: [...r.querySelectorAll('kbd')].map((k) => k.textContent), shown: r.lastChild.textContent,
  })));
  assert.equal(rows.length, 14);
  assert.deepEqual(rows[7], { text: 'Выключить / включить звук чата', caps: ['Ctrl', 'Shift', 'M'], shown: 'Ctrl+Shift+M' });
  assert.deepEqual(rows[4], { text: 'Предыдущий / следующий чат', caps: ['Alt', '↑ / ↓'], shown: 'Alt+↑ / ↓' });
  assert.deepEqual(rows[0].caps, ['↑']);
  await page.keyboard.press('Escape');
});

test('Ctrl+J with no unread chat says so', async () => {
  await page.keyboard.press('Control+j');
  await wait('the toast', () => [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'Непрочитанных нет'));
});

test('the office page: three cards that lead on, two marked soon, and the own server window', async () => {
  await page.click('#burger');
  await page.locator('#drawer').getByText('Для офиса', { exact: true }).click();
  await page.waitForSelector('#modal .office');
  const cards = await page.evaluate(() => [...document.querySelectorAll('#modal .of-card')].map((c) => ({
    card: c.dataset.card, title: c.querySelector('b').textContent, button: c.tagName === 'BUTTON',
    soon: c.querySelector('.of-soon')?.textContent ?? '', icons: c.querySelectorAll('svg').length,
  })));
  assert.deepEqual(cards, [
    { card: 'net', title: 'Автономный режим', button: true, soon: '', icons: 2 },
    { card: 'off', title: 'Без интернета рядом', button: true, soon: '', icons: 2 },
    { card: 'srv', title: 'Свой сервер в офисе', button: true, soon: '', icons: 2 },
    { card: 'soon', title: 'Рабочие часы и автоответ', button: false, soon: 'скоро', icons: 1 },
    { card: 'soon', title: 'Быстрые ответы', button: false, soon: 'скоро', icons: 1 },
  ]);
  await page.click('#modal .of-card[data-card="srv"]');
  await wait('the own server window', () => document.querySelector('#modal h3')?.textContent === 'Свой сервер в офисе');
  assert.equal(await page.locator('#modal p b').innerText(), 'Tolva ADMIN');
  await page.getByRole('button', { name: 'Понятно' }).click();
  assert.equal(await modalShown(), false);
});

test('the partner card opens once per card, 2.5 s after login, with the card drawn as text', async () => {
  const card = { id: 1, title: 'Лес<img src=x onerror=alert(1)>', text: 'Первая строка\n\nБыстро\nБез рекламы', code: 'ЁЛКА25', url: 'https://example.com/', button: '' };
  await server.control('partner_card', { p: card });
  await reloadToChats();
  const started = Date.now();
  await page.waitForSelector('#modal .prt', { timeout: 8000 });
  assert.ok(Date.now() - started >= 2000, 'not before 2.5 s');
  const drawn = await page.evaluate(() => ({
    pill: document.querySelector('.prt-pill').textContent, lead: document.querySelector('.prt-lead').textContent,
    offers: [...document.querySelectorAll('.prt-offer')].map((o) => o.textContent), code: document.getElementById('prt_code').textContent,
    go: document.getElementById('prt_go').textContent, snow: document.querySelectorAll('.prt-snow').length,
    lights: document.querySelectorAll('.prt-light').length, imgs: document.querySelectorAll('#modal img').length,
  }));
  assert.deepEqual(drawn, {
    pill: `Коллаборация · Tolva × ${card.title}`, lead: 'Первая строка', offers: ['Быстро', 'Без рекламы'], code: 'ЁЛКА25',
    go: 'Попробовать бесплатно', snow: 18, lights: 16, imgs: 0,
  });
  await page.keyboard.press('Escape');

  // Seen: the next login shows nothing.
  await reloadToChats();
  await new Promise((r) => setTimeout(r, 3500));
  assert.equal(await modalShown(), false);
  const seen = `prtSeen:${[card.title, card.code, card.text].join('|')}`;
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), seen), '1');
});
