// The chat view in headless Chromium: the development build of the page logs in through
// tools/devbridge to the development server, a node account writes to it, and the page shows,
// windows, edits, deletes, reacts to, answers, forwards and downloads messages as a user would.
//
// Needs what tests/e2e/page_files.test.mjs needs, all started by scripts/test.d/40-page.sh.
import '../../web/test/support/build_defines.js';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { shoot } from './login_flow.mjs';
import { chromiumPage, signedUpPage } from './page_support.mjs';
import { TestAccount, keepConnected, uniqueName, waitFor } from '../integration/support.js';

const { PAGE_PORT } = process.env;
const PASSWORD = 'пароль для проверки';
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

let server;
let pageServer;
let browser;
let page;
let me;
let peer;
let chat;
let stopPeer;
const errors = [];

const run = (fn, arg) => page.evaluate(fn, arg);
const api = (name, body) => run(([n, b]) => window.__ombrel.api(n, b), [name, body]);

async function until(what, fn, arg, ms = 15_000) {
  await page.waitForFunction(fn, arg, { polling: 50, timeout: ms }).catch((e) => {
    e.message = `waiting for ${what}: ${e.message}`;
    throw e;
  });
}

// Opens a chat as the list would and waits for its rows.
async function open(key, jump) {
  await run(([k, j]) => window.__chatView.openChat(k, { jump: j }), [key, jump ?? null]);
  await until('the chat', (k) => window.__chatView.C.shown === k, key);
}

const refresh = () => run(() => window.__chatView.refresh());
const rowCount = () => run(() => document.querySelectorAll('#msgs .mrow[data-id]').length);
const rowIdOfText = (text) => run((t) => window.__chatView.C.hist.find((m) => m.text === t)?.id ?? null, text);

// Waits until the page's history of `key` holds every id of `ids`.
const hasAll = (ids, key = chat) => waitFor(async () => {
  const h = await api('history', { chat: key });
  return ids.every((id) => h.some((m) => m.id === id));
}, 'the messages in the page');

// Peer messages numbered "n0".."n<count-1>", waited for in the page's history.
async function peerSends(texts) {
  const ids = [];
  for (const t of texts) ids.push((await peer.engine.sendMessage(`@${me}`, t))[0].id);
  await hasAll(ids);
  return ids;
}

before(async () => {
  ({ server, pageServer, browser, page, me } = await signedUpPage({
    prefix: 'cv', password: PASSWORD, errors, viewport: { width: 1400, height: 900 }, remember: false,
    ready: () => window.__chatView !== undefined && window.__ombrel !== undefined,
  }));
  await run(() => window.__chatView.enter());
  peer = await (await TestAccount.open(uniqueName('cp'))).signUp(server);
  stopPeer = keepConnected([peer], server);
  chat = `@${peer.name}`;
  // The viewers are other screens: the page notes what they are asked to show.
  await run(() => {
    window.__viewed = [];
    window.__chatView.viewHooks.openViewer = (url, list) => window.__viewed.push({ kind: 'photo', url, n: list?.length ?? 0 });
    window.__chatView.viewHooks.openVideo = (url, name, id) => window.__viewed.push({ kind: 'video', url, name, id });
  });
});

after(async () => {
  await stopPeer?.();
  await peer?.shutdown();
  await browser?.close();
  pageServer?.close();
  assert.deepEqual(errors.map(String), []);
});

test('no chat shows the placeholder', async () => {
  const text = await run(() => document.querySelector('#msgs .ph')?.textContent);
  assert.equal(text, 'Выбери чат или создай новыйСообщения и файлы шифруются на твоём устройстве и расшифровываются только у получателя.');
});

// Rows are found by their place in the page's history.
const rowTop = (i) => run((n) => {
  const id = window.__chatView.C.hist[n].id;
  return document.querySelector(`#msgs .mrow[data-id="${id}"]`)?.getBoundingClientRect().top ?? null;
}, i);
const firstRowIndex = () => run(() => {
  const id = document.querySelector('#msgs .mrow[data-id]').dataset.id;
  return window.__chatView.C.hist.findIndex((m) => m.id === id);
});

test('120 messages: the last 50, then 50 and 20 more while scrolling up, the top row staying in place', async () => {
  await peerSends(Array.from({ length: 120 }, (_, i) => `n${i}`));
  await open(chat);
  assert.equal(await rowCount(), 50);
  for (const [wantRows, top] of [[100, 70], [120, 20]]) {
    assert.equal(await firstRowIndex(), top);
    await run(() => {
      document.getElementById('msgs').scrollTop = 0;
    });
    const before = await rowTop(top);
    await until(`${wantRows} rows`, (n) => document.querySelectorAll('#msgs .mrow[data-id]').length === n, wantRows);
    const after = await rowTop(top);
    assert.ok(Math.abs(after - before) <= 1, `row ${top} moved from ${before} to ${after}`);
  }
  assert.equal(await run(() => window.__chatView.C.firstId), null);
});

test('a jump outside the window widens it to 10 before the target and flashes the row', async () => {
  await open(chat);
  assert.equal(await firstRowIndex(), 70);
  // Read at once: scrolling near the top afterwards may add older ones.
  const got = await run(() => {
    const { C, jumpTo } = window.__chatView;
    const id = C.hist[30].id;
    jumpTo(id);
    const first = document.querySelector('#msgs .mrow[data-id]').dataset.id;
    return [C.hist.findIndex((m) => m.id === first), document.querySelector(`#msgs .mrow[data-id="${id}"]`).classList.contains('flash')];
  });
  assert.deepEqual(got, [20, true]);
});

test('a long history keeps a bounded number of rows and brings the newest back on the way down', async () => {
  const saved = `@${me}`;
  for (let i = 0; i < 320; i++) await api('send', { chat: saved, text: `s${i}` });
  await open(saved);
  const seen = await run(async () => {
    const list = document.getElementById('msgs');
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    let most = 0;
    for (let i = 0; i < 20 && window.__chatView.C.firstId !== null; i++) {
      list.scrollTop = 0;
      await frame();
      most = Math.max(most, list.querySelectorAll('.mrow[data-id]').length);
    }
    const text = (row) => row.querySelector('.txt').firstChild.textContent;
    const top = text(list.querySelector('.mrow[data-id]'));
    const cut = window.__chatView.C.winEnd !== null;
    for (let i = 0; i < 20 && window.__chatView.C.winEnd !== null; i++) {
      list.scrollTop = list.scrollHeight;
      await frame();
      most = Math.max(most, list.querySelectorAll('.mrow[data-id]').length);
    }
    const rows = list.querySelectorAll('.mrow[data-id]');
    return { most, top, cut, last: text(rows[rows.length - 1]) };
  });
  assert.deepEqual(seen, { most: 200, top: 's0', cut: true, last: 's319' });
  // New messages while the list is scrolled up wait below the bound.
  await run(() => {
    const list = document.getElementById('msgs');
    list.scrollTop = list.scrollHeight - list.clientHeight - 1500;
  });
  for (let i = 320; i < 330; i++) await api('send', { chat: saved, text: `s${i}` });
  await refresh();
  assert.deepEqual(await run(() => [document.querySelectorAll('#msgs .mrow[data-id]').length, window.__chatView.C.winEnd !== null]), [200, true]);
  await run(() => {
    const list = document.getElementById('msgs');
    list.scrollTop = list.scrollHeight;
  });
  await until('the newest back', () => window.__chatView.C.winEnd === null && document.querySelector('#msgs .mrow[data-id]:last-child .txt')?.firstChild.textContent === 's329');
});

test('edits and reactions from the peer, and the own reaction by the message menu, rebuild only their rows', async () => {
  const [a, b] = await peerSends(['правь меня', 'реагируй']);
  await open(chat);
  await run(() => {
    window.__marked = [...document.querySelectorAll('#msgs .mrow[data-id]')].slice(-5, -2);
    for (const r of window.__marked) r.dataset.old = '1';
  });
  await peer.engine.editMessage(`@${me}`, a, 'поправлено');
  await waitFor(async () => (await api('history', { chat })).find((m) => m.id === a)?.ed, 'the edit arrived');
  await refresh();
  const edited = await run((i) => document.querySelector(`#msgs .mrow[data-id="${i}"] .txt`).textContent, a);
  assert.match(edited, /^поправленоизм\. \d\d:\d\d$/);
  assert.ok(await run(() => window.__marked.every((r) => r.isConnected)), 'unchanged rows stay the same nodes');
  // Right click → the quick reaction 👍.
  const box = await run((i) => {
    const r = document.querySelector(`#msgs .mrow[data-id="${i}"] .bub`).getBoundingClientRect();
    return { x: r.left + 10, y: r.top + 10 };
  }, b);
  await page.mouse.click(box.x, box.y, { button: 'right' });
  const menu = await run(() => [...document.querySelectorAll('.msgmenu .mm-i span')].map((s) => s.textContent));
  assert.deepEqual(menu, ['Ответить', 'Копировать текст', 'Переслать', 'Удалить']);
  await page.click('.msgmenu .mm-e >> nth=0');
  await until('the own reaction', (i) => document.querySelector(`#msgs .mrow[data-id="${i}"] .rx.mine`)?.textContent === '👍', b);
  await waitFor(() => peer.find(`@${me}`, b)?.rx?.[me] === '👍', 'the peer got the reaction');
  assert.equal(await run(() => document.querySelector('.msgmenu')), null);
  // A click on the own chip takes it back.
  await page.click(`#msgs .mrow[data-id="${b}"] .rx.mine`);
  await until('the reaction removed', (i) => !document.querySelector(`#msgs .mrow[data-id="${i}"] .rx`), b);
});

test('a double click answers; a quote jumps to the quoted message', async () => {
  const [q] = await peerSends(['на это ответят']);
  await open(chat);
  await page.dblclick(`#msgs .mrow[data-id="${q}"] .txt`);
  assert.equal(await run(() => window.__chatView.C.reply?.id), q);
  const old = await rowIdOfText('n1');
  await peer.engine.sendMessage(`@${me}`, 'ответ', { re: { id: old, from: peer.name, text: 'n1' } });
  await waitFor(async () => (await api('history', { chat })).some((m) => m.text === 'ответ'), 'the reply arrived');
  await refresh();
  await page.click('#msgs .mrow:last-child .quote');
  const got = await run((i) => document.querySelector(`#msgs .mrow[data-id="${i}"]`)?.classList.contains('flash'), old);
  assert.equal(got, true);
});

test('delete: the own message for everyone, the other\'s only for me', async () => {
  const { msg } = await api('send', { chat, text: 'моё на удаление' });
  const [theirs] = await peerSends(['чужое на удаление']);
  await waitFor(() => peer.find(`@${me}`, msg.id), 'the peer has the own message');
  await open(chat);
  const buttons = () => run(() => [...document.querySelectorAll('#modal:not(.hide) .row-btns button')].map((b) => b.textContent));
  await page.hover(`#msgs .mrow[data-id="${theirs}"] .bub`);
  await page.click(`#msgs .mrow[data-id="${theirs}"] .tb[data-act="delete"]`);
  assert.deepEqual(await buttons(), ['Удалить у меня', 'Отмена']);
  await page.click('#modal .row-btns button >> text=Удалить у меня');
  await until('the other\'s row gone', (i) => !document.querySelector(`#msgs .mrow[data-id="${i}"]`), theirs);
  await page.hover(`#msgs .mrow[data-id="${msg.id}"] .bub`);
  await page.click(`#msgs .mrow[data-id="${msg.id}"] .tb[data-act="delete"]`);
  assert.deepEqual(await buttons(), ['Удалить у всех', 'Удалить у меня', 'Отмена']);
  await page.keyboard.press('Escape');
  await page.hover(`#msgs .mrow[data-id="${msg.id}"] .bub`);
  await page.click(`#msgs .mrow[data-id="${msg.id}"] .tb[data-act="edit"]`);
  assert.deepEqual(await run(() => [window.__chatView.C.editing?.text, document.getElementById('inp').value]), ['моё на удаление', 'моё на удаление']);
  await page.hover(`#msgs .mrow[data-id="${msg.id}"] .bub`);
  await page.click(`#msgs .mrow[data-id="${msg.id}"] .tb[data-act="delete"]`);
  await page.click('#modal .row-btns button >> text=Удалить у всех');
  await until('the own row gone', (i) => !document.querySelector(`#msgs .mrow[data-id="${i}"]`), msg.id);
  await waitFor(() => !peer.find(`@${me}`, msg.id), 'gone at the peer too');
  assert.ok(peer.find(`@${me}`, theirs), 'the other\'s message stays at its author');
});

test('a group: the owner first, removal offered to the owner, a sender line on each run of another sender', async () => {
  const { key } = await api('create_group', { name: 'Проба', members: peer.name });
  await waitFor(() => peer.engine.groups?.[key.slice(1)], 'the peer knows the group');
  const ids = [];
  for (const t of ['раз', 'два']) ids.push((await peer.engine.sendMessage(key, t))[0].id);
  await hasAll(ids, key);
  await open(key);
  await until('the members', () => document.getElementById('peerT').textContent === 'УЧАСТНИКИ (2)');
  const got = await run((list) => ({
    members: [...document.querySelectorAll('#peer .mem')].map((m) => [m.dataset.name, m.querySelector('.own-l')?.textContent ?? '', Boolean(m.querySelector('.mem-x'))]),
    senders: list.map((i) => document.querySelector(`#msgs .mrow[data-id="${i}"] .snd`)?.textContent ?? null),
    status: document.querySelector('#head .st').textContent,
  }), ids);
  assert.deepEqual(got, { members: [[me, 'владелец', false], [peer.name, '', true]], senders: [peer.name, null], status: 'группа' });
});

test('forward into the saved messages', async () => {
  const [id] = await peerSends(['перешли меня']);
  await run(async () => {
    window.__chatView.C.chats = await window.__ombrel.api('chats', {});
  });
  await open(chat);
  await page.hover(`#msgs .mrow[data-id="${id}"] .bub`);
  await page.click(`#msgs .mrow[data-id="${id}"] .tb[data-act="forward"]`);
  await page.click(`#modal .fw-row[data-chat="@${me}"]`);
  await until('the toast', () => [...document.querySelectorAll('.toast')].some((t) => t.textContent === '✓ Переслано'));
  const saved = await api('history', { chat: `@${me}` });
  assert.deepEqual([saved.at(-1).text, saved.at(-1).fw], ['перешли меня', peer.name]);
});

test('ticks: an own message read by the peer', async () => {
  await shoot(chromiumPage(page), process.env.SCREENSHOTS, 'chromium', 'chat-view');
  const { msg } = await api('send', { chat, text: 'прочти' });
  await open(chat);
  assert.equal(await run((i) => document.querySelector(`#msgs .mrow[data-id="${i}"]`).dataset.st, msg.id), 'sent');
  await waitFor(() => peer.find(`@${me}`, msg.id), 'the peer has it');
  await peer.engine.markRead(`@${me}`);
  await waitFor(async () => (await api('history', { chat })).find((m) => m.id === msg.id)?.st === 'read', 'the receipt');
  await refresh();
  assert.equal(await run((i) => document.querySelector(`#msgs .mrow[data-id="${i}"]`).dataset.st, msg.id), 'read');
});

test('downloads: a risky name warns, a small archive warns more, a safe one asks plainly, a saved one asks nothing', async () => {
  const files = [
    ['a.exe. ', Buffer.alloc(100, 1), 'application/octet-stream'],
    ['small.zip', Buffer.alloc(10_240, 2), 'application/zip'],
    ['notes.txt', Buffer.from('hi'), 'text/plain'],
  ];
  const ids = [];
  for (const [name, bytes, mime] of files) ids.push((await peer.engine.sendFile(`@${me}`, bytes, name, mime))[0].id);
  await hasAll(ids);
  await open(chat);
  const dialog = () => run(() => {
    const m = document.querySelector('#modal:not(.hide) .mdl');
    return m && {
      name: m.querySelector('.dl-name').textContent,
      warn: [...m.querySelectorAll('p')].map((p) => p.textContent),
      bold: m.querySelector('p b')?.textContent ?? null,
      go: m.querySelector('[data-dl-go]').textContent,
    };
  });
  const want = [
    { name: 'a.exe', bold: '.exe', go: 'Всё равно скачать', warn: ['Файлы .exe могут содержать вирусы или программы, которые украдут аккаунты. Скачивай, только если точно знаешь, что это и от кого.'] },
    { name: 'small.zip', bold: '.zip', go: 'Всё равно скачать', warn: ['Файлы .zip могут содержать вирусы или программы, которые украдут аккаунты. Скачивай, только если точно знаешь, что это и от кого.', '⚠ Архив подозрительно маленький — так часто выглядят вредоносные ярлыки и скрипты.'] },
    { name: 'notes.txt', bold: null, go: 'Скачать', warn: ['Открывай файлы только от людей, которым доверяешь.'] },
  ];
  for (const [i, id] of ids.entries()) {
    await page.click(`#msgs .mrow[data-id="${id}"] [data-dl]`);
    await until('the dialog', () => document.querySelector('#modal:not(.hide) .dl-name'));
    assert.deepEqual(await dialog(), want[i]);
    await page.click('#modal [data-dl-no]');
  }
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    (async () => {
      await page.click(`#msgs .mrow[data-id="${ids[0]}"] [data-dl]`);
      await page.click('#modal [data-dl-go]');
    })(),
  ]);
  assert.equal(download.suggestedFilename(), 'a.exe');
  // Saved before: no question.
  await run(([c, i]) => localStorage.setItem(`dl:${c}:${i}`, '/x/notes.txt'), [chat, ids[2]]);
  const [again] = await Promise.all([page.waitForEvent('download'), page.click(`#msgs .mrow[data-id="${ids[2]}"] [data-dl]`)]);
  assert.equal(again.suggestedFilename(), 'notes.txt');
  assert.equal(await dialog(), null);
});

test('a picture opens the photo viewer, a video the player', async () => {
  const [img] = [(await peer.engine.sendFile(`@${me}`, PNG, 'p.png', 'image/png'))[0].id];
  const [vid] = [(await peer.engine.sendFile(`@${me}`, Buffer.alloc(64), 'clip.mp4', 'video/mp4', { extra: { th: `data:image/jpeg;base64,${PNG.toString('base64')}`, d: 75 } }))[0].id];
  await hasAll([img, vid]);
  await open(chat);
  const kinds = await run(([a, b]) => [a, b].map((i) => document.querySelector(`#msgs .mrow[data-id="${i}"] .bub`).dataset.kind ?? null), [img, vid]);
  assert.deepEqual(kinds, ['photo', null]);
  assert.equal(await run((i) => document.querySelector(`#msgs .mrow[data-id="${i}"] .fvid-l`).textContent, vid), '1:15 · 1 КБ');
  await page.click(`#msgs .mrow[data-id="${img}"] img[data-view]`);
  await page.click(`#msgs .mrow[data-id="${vid}"] [data-video]`);
  const seen = await run(() => window.__viewed.map((v) => ({ kind: v.kind, name: v.name ?? null, id: v.id ?? null })));
  assert.deepEqual(seen, [{ kind: 'photo', name: null, id: null }, { kind: 'video', name: 'clip.mp4', id: vid }]);
});

test('hostile texts, file names, reactions, forwarders and quotes are shown literally and run nothing', async () => {
  const hostile = [
    '<img src=x onerror="window.__pwned=1">',
    '"><svg onload="window.__pwned=2">',
    'abc\u202edcba',
    'javascript:window.__pwned=3',
    '<a href="javascript:window.__pwned=4">клик</a>',
  ];
  const to = `@${me}`;
  const ids = [];
  for (const t of hostile) ids.push((await peer.engine.sendMessage(to, t, { fw: t.slice(0, 40), re: { id: 'nope', from: t.slice(0, 40), text: t } }))[0].id);
  ids.push((await peer.engine.sendFile(to, Buffer.from('x'), '<img src=x onerror="window.__pwned=5">\u202eexe.txt', 'text/plain'))[0].id);
  for (const id of ids.slice(0, 2)) await peer.engine.react(to, id, '<b>x</b>');
  await waitFor(async () => (await api('history', { chat })).find((m) => m.id === ids[1])?.rx, 'the reactions arrived');
  await open(chat);
  const seen = await run((list) => {
    const row = (i) => document.querySelector(`#msgs .mrow[data-id="${i}"]`);
    return {
      texts: list.slice(0, 5).map((i) => row(i).querySelector('.txt').firstChild.textContent),
      quotes: list.slice(0, 5).map((i) => row(i).querySelector('.quote span').textContent),
      fwd: row(list[0]).querySelector('.fwd').textContent,
      file: row(list[5]).querySelector('.fcard b').textContent,
      rx: row(list[0]).querySelector('.rx').textContent,
      foreign: document.querySelectorAll('#msgs img:not(.fimg):not(.fstk):not(.fvid-th):not(.aemo), #msgs svg:not(.ic), #msgs a:not(.rl), #msgs [onerror], #msgs [onload]').length,
      pwned: window.__pwned ?? null,
    };
  }, ids);
  assert.deepEqual(seen, {
    texts: hostile,
    quotes: hostile,
    fwd: `Переслано от ${hostile[0].slice(0, 40)}`,
    file: '<img src=x onerror="window.__pwned=5">exe.txt',
    rx: '<b>x</b>',
    foreign: 0,
    pwned: null,
  });
});

test('an outside link goes to the system browser through the controller, not into the page', async () => {
  const [id] = await peerSends(['смотри https://example.org/a?b=1&c=2"']);
  await open(chat);
  await run(() => {
    const real = window.__ombrel.api;
    window.__asked = [];
    window.__ombrel.api = (n, b) => (n === 'open_url' ? (window.__asked.push(b.url), Promise.resolve({})) : real(n, b));
  });
  await page.click(`#msgs .mrow[data-id="${id}"] a.rl`);
  assert.deepEqual(await run(() => window.__asked), ['https://example.org/a?b=1&c=2']);
  assert.equal(page.url(), `http://127.0.0.1:${PAGE_PORT}/index.html`);
});

test('the profile card counts the media, shows the newest attachments and links, and gives its panel back', async () => {
  await open(chat);
  await page.click('#head .hname');
  await until('the card', () => document.querySelector('#modal:not(.hide) .pmodal #pcard .pcnts'));
  await shoot(chromiumPage(page), process.env.SCREENSHOTS, 'chromium', 'chat-profile');
  const card = await run(() => ({
    counters: [...document.querySelectorAll('#modal .pcnt')].map((b) => b.textContent),
    media: document.querySelector('#modal #dMedia .eyebrow').textContent,
    tiles: [...document.querySelectorAll('#modal .dtile')].map((t) => t.className),
    links: document.querySelector('#modal #dLinks .eyebrow').textContent,
    link: document.querySelector('#modal .plink b').textContent,
    uname: document.querySelector('#modal .pinfo span').textContent,
    stray: /null|undefined/.test(document.querySelector('#modal').textContent),
  }));
  assert.deepEqual(card, {
    counters: ['1 фотография', '1 видео', '4 файла', '1 ссылка'],
    media: 'МЕДИА И ФАЙЛЫ 6',
    tiles: ['dtile', 'dtile file', 'dtile video', 'dtile file'],
    links: 'ОБЩИЕ ССЫЛКИ 1',
    link: 'example.org/a?b=1&c=2',
    uname: `@${peer.name}`,
    stray: false,
  });
  await page.keyboard.press('Escape');
  assert.equal(await run(() => document.querySelector('.detail-panel #pcard') !== null && !document.querySelector('.pmodal-host')), true);
});
