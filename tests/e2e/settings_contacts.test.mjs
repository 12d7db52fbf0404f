// Contacts, the people picker, privacy choices as another account sees them, and the blocked
// list in headless Chromium: the development build of the page logged in through tools/devbridge,
// the other side a node account on node's own crypto.
//
// Needs what tests/e2e/page_files.test.mjs needs (PAGE_PORT, DIST_DEV and the shared
// development server), all set by scripts/test.d/40-page.sh.
import '../../web/test/support/build_defines.js';
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { chromiumPage, recordCalls, signedUpPage } from './page_support.mjs';
import { onChatScreen, waitIn } from './login_flow.mjs';
import { sleep, uniqueName } from '../integration/support.js';
import { NodePeer } from '../integration/peer.js';

const jsQR = createRequire(new URL('../../web/package.json', import.meta.url))('jsqr');
const PASSWORD = 'пароль для проверки';
// A display name that would run script as markup and turn the text around it.
const HOSTILE = '"><img src=x onerror=__ran=1>\u202e';
const AVATAR = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

let server;
let pageServer;
let browser;
let page;
let me;
let bob;
let eve;
const errors = [];

const pw = () => chromiumPage(page);
const wait = (what, fn, arg, ms) => waitIn(pw(), what, fn, arg, ms);
const modalShown = () => page.evaluate(() => !document.getElementById('modal').classList.contains('hide'));
const calls = (name) => page.evaluate((n) => window.__calls.filter((c) => c.name === n), name);
const title = () => page.evaluate(() => document.querySelector('#modal .pv-title')?.textContent ?? null);
const names = (sel) => page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.dataset.name), sel);
const toasts = () => page.evaluate(() => [...document.querySelectorAll('.toast')].map((t) => [t.textContent, t.classList.contains('bad')]));

// Makes the next `n` calls of `action` fail with `text`, as a refusing controller would.
const failNext = (action, text, n = 1) => page.evaluate(([a, t, k]) => {
  const api = window.__ombrel.api;
  let left = k;
  window.__ombrel.api = (name, body) => {
    if (name === a && left > 0) {
      left -= 1;
      window.__calls.push({ name, body, error: t });
      return Promise.reject(new Error(t));
    }
    return api(name, body);
  };
}, [action, text, n]);

async function peerOnline(prefix, display) {
  const p = new NodePeer(uniqueName(prefix));
  await p.register(server.port);
  await p.login(server.port, 10);
  if (display) assert.equal((await p.call({ t: 'set_profile', display, about: '', avatar: '' })).t, 'ok');
  return p;
}

// The server lets an idle connection go; each test that needs a peer logs it in again.
async function fresh(p) {
  p.close();
  p.pushes = [];
  await p.login(server.port, 5);
}

// A message from bob, sealed to the page's account.
const fromBob = (id, t) => bob.send(me, { k: 'm', id, t });

before(async () => {
  ({ server, pageServer, browser, page, me } = await signedUpPage({ prefix: 'sc', password: PASSWORD, errors, viewport: { width: 1280, height: 800 } }));
  await page.evaluate((avatar) => window.__ombrel.api('profile_set', { display: 'Я сам', about: 'обо мне', avatar }), AVATAR);
  bob = await peerOnline('scb', 'Боб');
  eve = await peerOnline('sce', HOSTILE);
  await page.reload();
  await onChatScreen(pw());
  await page.waitForFunction(() => window.__ombrel?.api);
  await recordCalls(page);
});

after(async () => {
  bob?.close();
  eve?.close();
  await page?.evaluate(() => window.__ombrel.api('logout')).catch(() => {});
  await browser?.close();
  pageServer?.close();
  assert.deepEqual(errors.map(String), []);
});

beforeEach(async () => {
  if (await modalShown()) await page.keyboard.press('Escape');
});

async function openContacts() {
  await page.click('#rContacts');
  await wait('the contact page', () => document.getElementById('ct_add') !== null);
}

test('contacts: added by name, found by search, shown as text, refused with a red toast, removed after asking', async () => {
  await openContacts();
  assert.equal(await title(), 'Контакты');
  assert.deepEqual(await page.evaluate(() => [...document.querySelector('#ct_list .ct-empty').children].map((e) => e.textContent)),
    ['Пока пусто', 'Добавь друга по @имени выше или из меню чата: «Добавить в контакты».']);

  for (const p of [bob, eve]) {
    await page.fill('#ct_add', ` @${p.name.toUpperCase()} `);
    await page.keyboard.press('Enter');
    await page.waitForSelector(`#ct_list .ct-row[data-name="${p.name}"]`);
    assert.equal(await page.inputValue('#ct_add'), '');
  }
  assert.deepEqual((await calls('contact_set')).map((c) => [c.body.on, c.result?.name]), [[true, bob.name], [true, eve.name]]);
  assert.ok((await toasts()).some(([t, bad]) => t === '✓ Боб в контактах' && !bad));
  const shown = await page.evaluate((n) => ({
    name: document.querySelector(`#ct_list [data-name="${n}"] .nm`).textContent,
    markup: document.querySelectorAll('#modal img').length, ran: window.__ran ?? null,
  }), eve.name);
  assert.deepEqual(shown, { name: HOSTILE.replace('\u202e', ''), markup: 0, ran: null });

  // An unknown name: the controller's refusal as a red toast, the list as it was.
  await page.fill('#ct_add', 'zz_nobody_here_9');
  await page.click('#ct_add_go');
  await wait('the refusal', () => [...document.querySelectorAll('.toast.bad')].some((t) => t.textContent === 'Не нашли такого человека. Проверь @имя.'));
  assert.deepEqual((await names('#ct_list .ct-row')).sort(), [bob.name, eve.name].sort());
  assert.equal(await page.inputValue('#ct_add'), 'zz_nobody_here_9', 'the name stays to be corrected');

  const cases = [
    [`@${bob.name.slice(0, 7).toUpperCase()}`, [bob.name]],
    ['боб', [bob.name]],
    ['onerror', [eve.name]],
    ['', null],
  ];
  for (const [q, want] of cases) {
    await page.fill('#ct_q', q);
    const got = await names('#ct_list .ct-row');
    if (want) assert.deepEqual(got, want, q);
    else assert.equal(got.length, 2);
  }
  await page.fill('#ct_q', 'nothing like it');
  assert.deepEqual(await page.evaluate(() => [...document.querySelector('#ct_list .ct-empty').children].map((e) => e.textContent)), ['Никого не нашли', 'Попробуй другое имя.']);
  await page.fill('#ct_q', '');

  // Removing asks first; a no keeps the contact.
  await page.click(`#ct_list [data-name="${bob.name}"] .ct-x`);
  await wait('the question', () => document.querySelector('#modal h3')?.textContent === 'Убрать из контактов?');
  assert.equal(await page.evaluate(() => document.querySelector('#modal p').textContent), 'Боб пропадёт из списка. Переписка останется.');
  await page.click('#modal .btn.ghost');
  await page.waitForSelector(`#ct_list [data-name="${bob.name}"]`);
  await page.click(`#ct_list [data-name="${bob.name}"] .ct-x`);
  await page.click('#modal .btn.bad');
  await wait('the row gone', (n) => document.getElementById('ct_list') && !document.querySelector(`#ct_list [data-name="${n}"]`), bob.name);
  assert.deepEqual((await page.evaluate(() => window.__ombrel.api('contacts'))).list, [eve.name]);

  // A failing change shows nothing as done.
  await failNext('contact_set', 'Сервер недоступен.');
  await page.fill('#ct_add', bob.name);
  await page.click('#ct_add_go');
  await wait('the red toast', () => [...document.querySelectorAll('.toast.bad')].some((t) => t.textContent === 'Сервер недоступен.'));
  assert.deepEqual(await names('#ct_list .ct-row'), [eve.name]);
});

test('the people picker offers contacts and recent chats, never oneself or the members, and finds others', async () => {
  await fresh(bob);
  await fromBob('scpick000001', 'привет');
  await wait('bob\'s row', (c) => document.querySelector(`#clist [data-chat="${CSS.escape(c)}"]`) !== null, `@${bob.name}`, 20_000);
  await page.click('#bNew');
  await wait('the new chat window', () => document.activeElement?.id === 'nc_q');
  await page.click('#modal button:text("Создать группу")');
  await page.waitForSelector('#modal .pp-q');
  await wait('the sections', () => document.querySelectorAll('#modal .pp-sec').length > 0);
  const sections = () => page.evaluate(() => [...document.querySelectorAll('#modal .pp-list > *')].map((e) => (e.classList.contains('pp-sec') ? `# ${e.textContent}` : e.dataset.name)));
  assert.deepEqual(await sections(), ['# Контакты', eve.name, '# Недавние чаты', bob.name]);
  await page.fill('#modal .pp-q', me);
  await wait('a search', () => window.__calls.some((c) => c.name === 'find_users'));
  await sleep(300);
  assert.ok(!(await sections()).includes(me), 'never oneself');

  // Chosen by Enter on the exact name, then a chip; a click on the chip lets go.
  await page.fill('#modal .pp-q', bob.name);
  await wait('the hit', (n) => window.__calls.some((c) => c.name === 'find_users' && c.body.q === n && c.result), bob.name);
  await page.keyboard.press('Enter');
  assert.deepEqual(await names('#modal .pp-chip'), [bob.name]);
  assert.equal(await page.inputValue('#modal .pp-q'), '');
  await page.click(`#modal .pp-row[data-name="${eve.name}"]`);
  assert.deepEqual(await names('#modal .pp-chip'), [bob.name, eve.name]);
  await page.click(`#modal .pp-chip[data-name="${bob.name}"]`);
  assert.deepEqual(await names('#modal .pp-chip'), [eve.name]);
  assert.deepEqual(await page.evaluate(() => document.querySelector('#modal .pp-chip .nm').textContent), HOSTILE.replace('\u202e', ''));
});

async function openPrivacy() {
  await page.click('#burger');
  await wait('the menu', () => document.querySelector('#drawer.open .dr-tile') !== null);
  await page.click('#drawer .dr-tile:has-text("Приватность")');
  await wait('the privacy page', () => document.getElementById('pv_page') !== null);
}

const rowValue = (id) => page.evaluate((r) => document.querySelector(`#pv_page [data-row="${r}"] .pv-v`)?.textContent ?? null, id);

// Picks `label` on the choice page of row `id` and waits for the freshly read privacy page.
async function choose(id, label) {
  const before = (await calls('privacy_get')).length;
  await page.click(`#pv_page [data-row="${id}"]`);
  await page.click(`#modal .pv-radio:has-text("${label}")`);
  await wait('a fresh read', (n) => window.__calls.filter((c) => c.name === 'privacy_get').length > n && document.getElementById('pv_page'), before);
}

// What bob sees of the page's account for each choice.
const SEEN_BY_BOB = new Map([
  ['seen', async () => typeof (await bob.call({ t: 'presence', users: [me] })).users[me]?.last_seen === 'number'],
  ['photo', async () => (await bob.call({ t: 'profiles', users: [me] })).users[me]?.avatar === AVATAR],
  ['about', async () => (await bob.call({ t: 'profiles', users: [me] })).users[me]?.about === 'обо мне'],
  ['find', async () => (await bob.call({ t: 'find_users', q: me })).users.some((u) => u.name === me)],
]);

test('each privacy choice goes to the server alone and holds for another account, back after «Все»', { timeout: 90_000 }, async () => {
  await fresh(bob);
  await openPrivacy();
  assert.equal(await title(), 'Конфиденциальность');
  const heads = await page.evaluate(() => [...document.querySelectorAll('#pv_page .pv-s')].map((e) => e.textContent));
  assert.deepEqual(heads, ['Безопасность', 'Кто видит мои данные', 'Новые чаты с незнакомцами', 'Удаление аккаунта']);
  assert.deepEqual(await Promise.all(['password', 'autodel', 'lock', 'blocked', 'seen', 'bday', 'inactive'].map(rowValue)),
    ['Сменить', 'Выкл.', 'Выкл.', '0', 'Все', 'Все', '12 месяцев']);
  for (const [key, visible] of SEEN_BY_BOB) {
    assert.equal(await visible(), true, `${key} seen at first`);
    await choose(key, 'Никто');
    assert.equal(await rowValue(key), 'Никто');
    assert.deepEqual((await calls('privacy_set')).at(-1).body, { srv: { [key]: 'none' } });
    assert.equal(await visible(), false, `${key} hidden`);
    await choose(key, 'Все');
    assert.equal(await rowValue(key), 'Все');
    assert.equal(await visible(), true, `${key} back`);
  }

  // A slow server: the choice waits, its options disabled, until the page is read again.
  await server.control('delay', { t: 'set_privacy', ms: 1500, user: me });
  await page.click('#pv_page [data-row="about"]');
  await page.click('#modal .pv-radio:has-text("Никто")');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#modal .pv-radio input')].map((i) => i.disabled)), [true, true]);
  await wait('a fresh read', () => document.getElementById('pv_page') !== null);
  assert.equal(await rowValue('about'), 'Никто');
  await choose('about', 'Все');

  // A refused change: a red toast, and the page read again shows the server's value.
  await failNext('privacy_set', 'Нет связи с сервером.');
  await choose('about', 'Никто');
  assert.equal(await rowValue('about'), 'Все');
  assert.ok((await toasts()).some(([t, bad]) => t === 'Нет связи с сервером.' && bad));
  assert.equal(await SEEN_BY_BOB.get('about')(), true);

  // A failing read leaves the page unopened, with its text in a red toast.
  await page.keyboard.press('Escape');
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
  await failNext('privacy_get', 'Сервер не ответил.');
  await page.click('#burger');
  await page.click('#drawer .dr-tile:has-text("Приватность")');
  await wait('the red toast', () => [...document.querySelectorAll('.toast.bad')].some((t) => t.textContent === 'Сервер не ответил.'));
  assert.equal(await modalShown(), false);
});

test('auto-delete: a shorter period asks first, «Выкл.» does not; the strangers switch holds', async () => {
  await openPrivacy();
  await page.click('#pv_page [data-row="autodel"]');
  await page.click('#modal .pv-radio:has-text("1 неделя")');
  await wait('the question', () => document.querySelector('#modal h3')?.textContent === 'Удалить старые сообщения?');
  await page.click('#modal .btn.ghost');
  await wait('the page again', () => document.getElementById('pv_page') !== null);
  assert.equal(await rowValue('autodel'), 'Выкл.', 'declined: nothing changed');
  assert.equal((await calls('privacy_set')).filter((c) => c.body.loc).length, 0);
  await page.click('#pv_page [data-row="autodel"]');
  await page.click('#modal .pv-radio:has-text("1 неделя")');
  await page.click('#modal .btn.bad');
  await wait('the page again', () => document.querySelector('#pv_page [data-row="autodel"] .pv-v')?.textContent === '1 неделя');
  // Longer: no question.
  await choose('autodel', '1 год');
  assert.equal(await rowValue('autodel'), '1 год');
  await choose('autodel', 'Выкл.');
  assert.deepEqual((await calls('privacy_set')).filter((c) => c.body.loc).map((c) => c.body.loc.autodel), [7, 365, 0]);

  await page.click('#pv_strangers');
  await wait('the switch read again', () => document.getElementById('pv_strangers')?.checked === true && !document.getElementById('pv_strangers').disabled);
  assert.deepEqual((await calls('privacy_set')).at(-1).body, { loc: { strangers: true } });
  assert.equal((await page.evaluate(() => window.__ombrel.api('privacy_get'))).loc.strangers, true);
  await page.click('#pv_strangers');
  await wait('off again', () => document.getElementById('pv_strangers')?.checked === false && !document.getElementById('pv_strangers').disabled);
});

test('the password page asks twice and refuses a mismatch before the controller', async () => {
  await openPrivacy();
  await page.click('#pv_page [data-row="password"]');
  await page.waitForSelector('#pw_old');
  assert.deepEqual(await page.evaluate(() => ['pw_old', 'pw_new', 'pw_again'].map((id) => document.getElementById(id).type)), ['password', 'password', 'password']);
  await page.fill('#pw_old', PASSWORD);
  await page.fill('#pw_new', 'новый пароль 1');
  await page.fill('#pw_again', 'новый пароль 2');
  await page.click('#pw_go');
  assert.equal(await page.textContent('#pw_e'), 'Пароли не совпадают.');
  assert.equal((await calls('change_password')).length, 0);
  await page.fill('#pw_old', 'не тот пароль');
  await page.fill('#pw_again', 'новый пароль 1');
  await page.click('#pw_go');
  await wait('the refusal', () => document.getElementById('pw_e')?.textContent !== '' && !document.getElementById('pw_e').classList.contains('hide'));
  assert.equal(await page.textContent('#pw_e'), (await calls('change_password')).at(-1).error);
  await page.fill('#pw_old', PASSWORD);
  await page.click('#pw_go');
  await wait('the privacy page', () => document.getElementById('pv_page') !== null);
  assert.ok((await toasts()).some(([t]) => t === '✓ Пароль изменён'));
  await page.evaluate((pw) => window.__ombrel.api('change_password', { old: 'новый пароль 1', new: pw }), PASSWORD);
});


// Bob's pushes until `ms` pass, opened with the page account's key.
async function pushesToBob(ms) {
  const signPub = (await bob.call({ t: 'lookup', user: me })).sign_pub;
  const out = [];
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const push = await bob.nextPush(Math.max(50, end - Date.now())).catch(() => null);
    if (push?.t === 'msg' && push.from === me) out.push(bob.open(push, signPub).p);
  }
  return out;
}

const chatTexts = () => page.evaluate(() => [...document.querySelectorAll('#msgs [data-id]')].map((r) => r.textContent));

test('blocked: bob\'s messages never show nor get receipts; unblocked in «Заблокированные», his next one shows and is receipted', { timeout: 90_000 }, async () => {
  await fresh(bob);
  await page.evaluate((n) => window.__ombrel.api('block', { name: n, on: true }), bob.name);
  await pushesToBob(300);

  await openPrivacy();
  // The page may still be the one an earlier test left: wait for its fresh reading.
  await wait('one blocked on the privacy page', () => document.querySelector('#pv_page [data-row="blocked"] .pv-v')?.textContent === '1');
  assert.equal(await rowValue('blocked'), '1');
  await page.click('#pv_page [data-row="blocked"]');
  await page.waitForSelector(`#bl_list .bl-row[data-name="${bob.name}"]`);
  assert.equal(await title(), 'Заблокированные');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#bl_list .bl-row')[0].querySelectorAll('.nm, small, button')].map((e) => e.textContent)),
    ['Боб', `@${bob.name}`, 'Разблокировать']);
  await page.keyboard.press('Escape');

  await page.click(`#clist [data-chat="@${bob.name}"]`);
  await wait('the chat open', () => document.querySelector('#msgs [data-id]') !== null);
  await fromBob('scblk0000002', 'пока заблокирован');
  const whileBlocked = await pushesToBob(2500);
  assert.deepEqual(whileBlocked.filter((p) => p.k === 'rcpt' && p.ids.includes('scblk0000002')), [], 'no receipt');
  assert.ok(!(await chatTexts()).some((t) => t.includes('пока заблокирован')), 'never shown');

  // A refused unblock keeps the row.
  await openPrivacy();
  await page.click('#pv_page [data-row="blocked"]');
  await failNext('block', 'Нет связи с сервером.');
  await page.click(`#bl_list [data-name="${bob.name}"] button`);
  await wait('the red toast', () => [...document.querySelectorAll('.toast.bad')].some((t) => t.textContent === 'Нет связи с сервером.'));
  await page.waitForSelector(`#bl_list [data-name="${bob.name}"]`);

  await page.click(`#bl_list [data-name="${bob.name}"] button`);
  await wait('the empty list', () => [...(document.querySelector('#bl_list .bl-empty')?.children ?? [])].map((e) => e.textContent).join('|') === 'Список пуст.|Заблокировать можно через меню чата (правая кнопка по чату).');
  assert.deepEqual((await calls('block')).at(-1).body, { name: bob.name, on: false });
  await page.keyboard.press('Escape');

  await page.click(`#clist [data-chat="@${bob.name}"]`);
  await fromBob('scblk0000003', 'снова пишу');
  await wait('the next message', () => [...document.querySelectorAll('#msgs [data-id]')].some((r) => r.textContent.includes('снова пишу')), null, 20_000);
  assert.ok(!(await chatTexts()).some((t) => t.includes('пока заблокирован')));
  const after = await pushesToBob(3000);
  assert.ok(after.some((p) => p.k === 'rcpt' && p.ids.includes('scblk0000003')), `receipted: ${JSON.stringify(after)}`);
});

test('the invitation shows the link as a QR picture and the text to send', async () => {
  await page.click('#burger');
  await page.click('#drawer .dr-line:has-text("Позвать друзей")');
  await page.waitForSelector('#inv_qr');
  const seen = await page.evaluate(() => ({
    head: [...document.querySelectorAll('#modal h3, #modal > .mdl > p, #modal p.mut')].map((e) => e.textContent).slice(0, 2),
    text: document.getElementById('inv_text').value,
    login: document.getElementById('inv_login').textContent,
    buttons: [...document.querySelectorAll('#modal button')].map((b) => b.textContent),
    qr: (() => {
      const c = document.getElementById('inv_qr');
      return { w: c.width, h: c.height, d: [...c.getContext('2d').getImageData(0, 0, c.width, c.height).data] };
    })(),
  }));
  assert.deepEqual(seen.head, ['Пригласить друга', 'Покажи QR-код или отправь текст']);
  assert.equal(seen.text, `Привет! Я в Tolva. Найди меня по логину @${me}: «Новый чат» -> поиск. Или отсканируй мой QR-код в приложении.`);
  assert.equal(seen.login, `@${me}`);
  assert.deepEqual(seen.buttons.filter((b) => b !== 'Поделиться'), ['Скачать QR', 'Скопировать ссылку', 'Скопировать приглашение', 'Закрыть']);
  // Whole pixels a module: the picture is as near 220 px as that allows, and reads as the link.
  assert.ok(seen.qr.w <= 220 && seen.qr.w > 180 && seen.qr.h === seen.qr.w, `${seen.qr.w} px`);
  assert.equal(jsQR(Uint8ClampedArray.from(seen.qr.d), seen.qr.w, seen.qr.h)?.data, `ombrel://chat?u=${me}`);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#inv_save')]);
  assert.equal(download.suggestedFilename(), `tolva-${me}.png`);
  await page.click('#inv_close');
  assert.equal(await modalShown(), false);
});
