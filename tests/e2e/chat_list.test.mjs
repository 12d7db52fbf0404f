// The chat list in headless Chromium: the development build of the page logs in through
// tools/devbridge to the development server, node accounts write to it, and the list, its menu
// and dialogs, the search and the connection chip work as the user sees them.
//
// Needs what tests/e2e/page_files.test.mjs needs (PAGE_PORT, DIST_DEV, DEVBRIDGE_HOME and the
// shared development server), all set by scripts/test.d/40-page.sh.
import '../../web/test/support/build_defines.js';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { chromiumPage, signedUpPage } from './page_support.mjs';
import { onChatScreen, shoot } from './login_flow.mjs';
import { TestAccount, keepConnected, uniqueName } from '../integration/support.js';

const { DEVBRIDGE_HOME, SCREENSHOTS } = process.env;
const PASSWORD = 'пароль для проверки';
// Peer input that must show as text and run nothing.
const HOSTILE = {
  name: '<img src=x onerror=__pwned=1>',
  text: '"><svg onload="window.__pwned=2">\u202eтекст',
  group: '<b onclick=__pwned=3>группа</b>',
};

let server;
let pageServer;
let browser;
let page;
let me;
let peers;
let stopPeers;
let group;
const errors = [];

const rowSel = (key) => `#clist [data-chat="${key}"]`;
const order = () => page.$$eval('#clist [data-chat]', (els) => els.map((e) => e.getAttribute('data-chat')));
const waitFor = (fn, arg) => page.waitForFunction(fn, arg, { polling: 50, timeout: 15_000 });
const waitToast = (text) => waitFor((t) => [...document.querySelectorAll('.toast')].some((e) => e.textContent === t), text);

async function menu(key) {
  await page.click(rowSel(key), { button: 'right' });
  await page.waitForSelector('.ctx');
  return page.$$eval('.ctx .wi', (els) => els.map((e) => e.textContent));
}

const pick = (label) => page.getByRole('menuitem', { name: label, exact: true }).click();

before(async () => {
  ({ server, pageServer, browser, page, me } = await signedUpPage({ prefix: 'cl', password: PASSWORD, errors, viewport: { width: 1280, height: 800 } }));
  peers = [];
  for (const prefix of ['ca', 'cb', 'cc']) peers.push(await (await TestAccount.open(uniqueName(prefix))).signUp(server));
  stopPeers = keepConnected(peers, server);
  await peers[0].engine.setProfile(HOSTILE.name, '', '');
  await peers[1].engine.setProfile('Борис', '', '');
  for (const [i, p] of peers.entries()) await p.engine.sendMessage(`@${me}`, i === 0 ? HOSTILE.text : `привет ${i}`);
  ({ key: group } = await page.evaluate(({ name, members }) => window.__ombrel.api('create_group', { name, members }),
    { name: HOSTILE.group, members: peers.map((p) => p.name).join(',') }));
  // The remembered login enters the chat screen as after a restart.
  await page.reload();
  await onChatScreen(chromiumPage(page));
  await waitFor((n) => document.querySelectorAll('#clist [data-chat]').length === n, 5);
});

after(async () => {
  await stopPeers?.();
  for (const p of peers ?? []) await p.shutdown();
  await browser?.close();
  pageServer?.close();
  fs.rmSync(path.join(DEVBRIDGE_HOME, '.vusk_office', 'session.json'), { force: true });
});

test('rows carry their chat, show peer names and texts literally, and folders count what is unread', async () => {
  const [a, b, c] = peers.map((p) => `@${p.name}`);
  assert.deepEqual(new Set(await order()), new Set([`@${me}`, a, b, c, group]));
  assert.equal(await page.textContent(`${rowSel(a)} .nm`), HOSTILE.name);
  assert.equal(await page.textContent(`${rowSel(a)} .cl`), HOSTILE.text);
  assert.equal(await page.textContent(`${rowSel(group)} .nm`), HOSTILE.group);
  assert.equal(await page.textContent(`${rowSel(b)} .nm`), 'Борис');
  assert.equal(await page.$$eval('#clist img, #clist svg:not(.ic), #clist b', (els) => els.length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(await page.$$eval('#folders button', (els) => els.map((e) => e.textContent)), ['Все', 'Группы', 'Непрочитанные3']);
  assert.equal(await page.textContent('#cnt'), '5');
  await page.click('#folders [data-folder="grp"]');
  assert.deepEqual(await order(), [group]);
  await page.click('#folders [data-folder="unr"]');
  assert.equal((await order()).length, 3);
  await page.click('#rGroups');
  assert.deepEqual(await order(), [group]);
  assert.equal(await page.getAttribute('#rGroups', 'class'), 'sel');
  await page.click('#rChats');
  assert.equal((await order()).length, 5);
  assert.equal(await page.textContent('#srvchip'), 'На связи');
  await shoot(chromiumPage(page), SCREENSHOTS, 'chromium', 'chat-list');
});

test('the menu pins, mutes, marks and archives; unchanged rows keep their nodes', async () => {
  const [a, b, c] = peers.map((p) => `@${p.name}`);
  const items = await menu(b);
  await shoot(chromiumPage(page), SCREENSHOTS, 'chromium', 'chat-menu');
  assert.deepEqual(items, ['Закрепить', 'В архив', 'Выключить уведомления', 'Пометить как прочитанное',
    'Добавить в контакты', 'Очистить историю', 'Заблокировать', 'Удалить чат']);
  await page.evaluate((sel) => { document.querySelector(sel).__kept = true; }, rowSel(c));
  await pick('Закрепить');
  await waitFor((sel) => document.querySelector('#clist [data-chat]')?.matches(sel), rowSel(b));
  assert.equal((await order())[1], `@${me}`, 'pinned chats first, the newest first');
  assert.equal(await page.evaluate((sel) => document.querySelector(sel).__kept, rowSel(c)), true, 'an unchanged row is not rebuilt');

  await menu(a);
  await pick('Выключить уведомления');
  assert.deepEqual(await page.$$eval('.ctx .wi', (els) => els.map((e) => e.textContent)), ['На 1 час', 'На 8 часов', 'На 2 дня', 'Навсегда']);
  await pick('На 1 час');
  await waitFor(() => [...document.querySelectorAll('.toast')].some((e) => /^Без звука до \d\d:\d\d$/.test(e.textContent)));
  await waitFor((sel) => document.querySelector(`${sel} .bdg.mut`) !== null, rowSel(a));
  assert.match((await menu(a))[2], /^Включить звук · сейчас до \d\d:\d\d$/);
  await page.click('.inbox-head h1');
  assert.equal(await page.$('.ctx'), null);

  await menu(b);
  await pick('Пометить как прочитанное');
  await waitFor((sel) => document.querySelector(`${sel} .bdg`) === null, rowSel(b));
  await menu(b);
  await pick('Пометить как непрочитанное');
  await waitFor((sel) => document.querySelector(`${sel} .bdg.dot`) !== null, rowSel(b));

  await menu(c);
  await pick('В архив');
  await waitToast('Чат в архиве');
  await waitFor(() => document.querySelector('#clist [data-arch="open"]') !== null);
  assert.equal(await page.textContent('#clist [data-arch="open"] .cl'), peers[2].name);
  await page.click('#clist [data-arch="open"]');
  assert.deepEqual(await order(), [c]);
  assert.equal(await page.isHidden('#folders'), true);
  await menu(c);
  await pick('Вернуть из архива');
  await waitToast('Чат возвращён');
  await waitFor(() => document.querySelector('#clist [data-arch]') === null && document.querySelectorAll('#clist [data-chat]').length === 5);
});

test('deleting a chat asks how, blocking asks first and marks the row', async () => {
  const [, b, c] = peers.map((p) => `@${p.name}`);
  await menu(c);
  await pick('Очистить историю');
  assert.equal(await page.textContent('#modal h3'), 'Очистить историю?');
  assert.equal(await page.textContent('#modal p'), 'Сообщения в этом чате удалятся только у тебя. У собеседника останутся. Чат останется в списке.');
  await page.click('#modal button.bad');
  await waitToast('История очищена');
  await waitFor((sel) => document.querySelector(`${sel} .cl`)?.textContent === 'нет сообщений', rowSel(c));

  await menu(c);
  await pick('Удалить чат');
  assert.equal(await page.textContent('#modal h3'), 'Удалить чат?');
  assert.equal(await page.textContent('#modal p'), `Переписка с ${peers[2].name} исчезнет без следа. Можно удалить только у себя или у обоих сразу.`);
  assert.deepEqual(await page.$$eval('#modal button', (els) => els.map((e) => e.textContent)), ['Удалить у обоих', 'Удалить только у меня', 'Отмена']);
  await page.click('#modal button:has-text("Удалить только у меня")');
  await waitToast('✓ Чат удалён');
  await waitFor((sel) => document.querySelector(sel) === null, rowSel(c));

  await menu(`@${me}`);
  await pick('Очистить Избранное');
  assert.equal(await page.textContent('#modal p'), 'Все заметки в «Избранном» будут стёрты у тебя.');
  await page.keyboard.press('Escape');

  await menu(b);
  await pick('Заблокировать');
  assert.equal(await page.textContent('#modal h3'), 'Заблокировать Борис?');
  await page.click('#modal button.bad');
  await waitToast('Заблокирован');
  await waitFor((sel) => document.querySelector(`${sel} .cbd svg`) !== null, rowSel(b));
  assert.equal((await menu(b))[6], 'Разблокировать');
  await pick('Разблокировать');
  await waitToast('Разблокирован');
});

test('the search filters names at once and finds message texts from the second character', async () => {
  const [a, b] = peers.map((p) => `@${p.name}`);
  await page.fill('#qs', 'бор');
  assert.deepEqual(await order(), [b], 'the display name matches, at once');
  await page.fill('#qs', peers[0].name.toUpperCase());
  assert.deepEqual(await order(), [a]);
  await page.fill('#qs', 'zzqq');
  assert.equal(await page.textContent('#clist .cempty'), 'Ничего не найдено в чатах.');
  await page.fill('#qs', 'svg');
  await waitFor(() => document.querySelector('#sres .eyebrow')?.textContent === 'Сообщения');
  // The markers ("__" here) leave the hit's text; the rest stays as sent.
  assert.equal(await page.textContent('#sres .hit .hl'), `${HOSTILE.name}: ${HOSTILE.text.replaceAll('__', '')}`);
  assert.equal(await page.$$eval('#sres svg, #sres img', (els) => els.length), 0);
  await page.fill('#qs', 's');
  assert.equal(await page.textContent('#sres'), '');
  await page.fill('#qs', '');
  assert.equal((await order()).length, 4);
});

test('the chip and the bar follow the connection state, with a toast on each change', async () => {
  // The controller's answer to "net" is set from here; everything else goes through.
  await page.evaluate(() => {
    const api = window.__ombrel.api;
    window.__net = null;
    window.__calls = [];
    window.__ombrel.api = (name, body) => {
      window.__calls.push(name);
      return name === 'net' && window.__net ? Promise.resolve(window.__net) : api(name, body);
    };
  });
  const reconnects = () => page.evaluate(() => window.__calls.filter((n) => n === 'reconnect').length);
  const setNet = (net) => page.evaluate((n) => { window.__net = n; }, net);
  await setNet({ mode: 'down', tries: 2, since: Date.now() - 5000, outbox: 3 });
  await waitFor(() => document.querySelector('#netbar')?.nextElementSibling?.classList.contains('composer-wrap'));
  assert.equal(await page.textContent('#srvchip'), 'Нет связи');
  assert.equal(await page.getAttribute('#srvchip', 'title'), 'переподключаюсь…');
  assert.match(await page.textContent('#netbar'), /^Нет связи с серверомПереподключаемся · попытка 2 · \d+ с · в очереди 3Переподключиться$/);
  await page.click('#netbar button');
  assert.equal(await page.getAttribute('#netbar', 'class'), 'busy');
  assert.equal(await reconnects(), 1);
  await waitFor(() => !document.querySelector('#netbar').classList.contains('busy'));
  await setNet({ mode: 'online' });
  await waitToast('✓ Связь восстановлена');
  await waitFor(() => document.querySelector('#netbar') === null);
  await setNet({ mode: 'lan', addr: '10.1.2.3:7777' });
  await waitToast('Интернета нет. Переключились на запасной сервер, переписка продолжается');
  assert.equal(await page.getAttribute('#srvchip', 'title'), '10.1.2.3:7777');
  await setNet({ mode: 'online' });
  await waitToast('Интернет вернулся. Снова на основном сервере');
  // The web view's own "online" event asks for a reconnection at once.
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  assert.equal(await reconnects(), 2);
  assert.deepEqual(errors, []);
});
