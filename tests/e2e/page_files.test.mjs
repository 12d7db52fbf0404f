// The lazy file links and the page API's file entries in headless Chromium: the development
// build of the page logs in through tools/devbridge to the development server, a node account
// sends it files, and the page shows, fetches, plays and sends them as the interface does.
//
// Needs what tests/e2e/page_bridge.test.mjs needs, and the development server (DEVSERVER_PORT,
// DEVSERVER_CONTROL_PORT, DEVSERVER_FP, DEVSERVER_DATA), both started by scripts/test.d/40-page.sh.
import '../../web/test/support/build_defines.js';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import path from 'node:path';
import { launchChromium, serveDist } from './page_support.mjs';
import { DevServer, TestAccount, keepConnected, uniqueName, waitFor } from '../integration/support.js';

const { PAGE_PORT, DIST_DEV } = process.env;
const PASSWORD = 'пароль для проверки';
// A 1×1 picture the page can decode.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
const GIF = Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64');

let server;
let pageServer;
let browser;
let page;
let me;
let peer;
let stopPeer;
const sent = {};

// Signs up and logs in an account of the page through its own "login" action.
function pageLogin(name) {
  return page.evaluate(({ name, pw, port, fp }) => window.__ombrel.api('login', {
    mode: 'first', name, pw, host: '127.0.0.1', port, fp,
  }), { name, pw: PASSWORD, port: server.port, fp: server.fingerprint });
}

before(async () => {
  assert.ok(PAGE_PORT && DIST_DEV, 'PAGE_PORT and DIST_DEV are needed');
  server = DevServer.shared();
  pageServer = await serveDist(path.resolve(DIST_DEV), Number(PAGE_PORT));
  browser = await launchChromium();
  page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(`http://127.0.0.1:${PAGE_PORT}/index.html`);
  await page.waitForFunction(() => window.__kf !== undefined);
  await page.evaluate(() => {
    window.__dl = [];
    window.addEventListener('ombrel-dl', (e) => window.__dl.push(e.detail));
  });
  me = uniqueName('pg');
  await pageLogin(me);
  peer = await (await TestAccount.open(uniqueName('pp'))).signUp(server);
  // Reconnected as the supervision loop would: the page's steps may outlast an idle connection.
  stopPeer = keepConnected([peer], server);
  const to = `@${me}`;
  sent.png = (await peer.engine.sendFile(to, PNG, 'точка.png', 'image/png'))[0].id;
  sent.svg = (await peer.engine.sendFile(to, Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"><script>1</script></svg>'), 'a.svg', 'image/SVG+xml'))[0].id;
  sent.text = (await peer.engine.sendMessage(to, 'без файла'))[0].id;
  await page.waitForFunction(async ({ chat, n }) => (await window.__ombrel.api('history', { chat })).length >= n,
    { chat: `@${peer.name}`, n: 3 }, { polling: 100, timeout: 30_000 });
  assert.deepEqual(errors, []);
});

after(async () => {
  // After the loop has stopped, so that it opens nothing more.
  await stopPeer?.();
  await peer?.shutdown();
  await browser?.close();
  pageServer?.close();
});

test('a picture resolves once into an img and a div style, and fetch and Audio of its placeholder get it', async () => {
  const got = await page.evaluate(async ({ chat, id }) => {
    const ph = window.__kf.file(chat, id);
    const again = window.__kf.file(chat, id);
    const img = document.createElement('img');
    img.src = ph;
    const box = document.createElement('section');
    box.innerHTML = '<div></div>';
    box.firstChild.setAttribute('style', `background: url("${ph}") center; color: red`);
    document.body.append(img, box);
    while (!img.src.startsWith('blob:')) await new Promise((r) => setTimeout(r, 20));
    await img.decode();
    const fetched = new Uint8Array(await (await fetch(ph, { cache: 'no-store' })).arrayBuffer());
    const audio = new Audio(ph);
    while (!audio.src.startsWith('blob:')) await new Promise((r) => setTimeout(r, 20));
    const plain = await (await fetch('data:text/plain,hi#kf=abc')).text();
    return {
      placeholder: ph.startsWith('data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7#kf='),
      same: ph === again,
      url: img.src,
      again: window.__kf.file(chat, id),
      style: box.firstChild.getAttribute('style'),
      width: img.naturalWidth,
      fetched: Array.from(fetched),
      type: (await (await fetch(img.src)).blob()).type,
      audio: audio.src,
      isAudio: audio instanceof HTMLAudioElement && audio instanceof Audio,
      plain,
      progress: window.__dl.filter((d) => d.key === ph.split('#kf=')[1]).map((d) => d.p),
    };
  }, { chat: `@${peer.name}`, id: sent.png });
  assert.ok(got.placeholder && got.same);
  assert.match(got.url, /^blob:/);
  assert.equal(got.again, got.url);
  assert.equal(got.style, `background: url("${got.url}") center; color: red`);
  assert.equal(got.width, 1);
  assert.deepEqual(got.fetched, [...PNG]);
  assert.equal(got.type, 'image/png');
  assert.equal(got.audio, got.url);
  assert.ok(got.isAudio);
  assert.equal(got.plain, 'hi');
  assert.equal(got.progress.at(-1), 1);
});

// The key of a list of parts, as the interface's placeholders carry it.
const keyScript = 'window.__key = (parts) => btoa(String.fromCharCode(...new TextEncoder().encode(JSON.stringify(parts)))).replace(/\\+/g, "-").replace(/\\//g, "_").replace(/=+$/, "")';

test('an svg file is served as plain bytes; no file, foreign keys and paths reach nothing', async () => {
  await page.evaluate(keyScript);
  const got = await page.evaluate(async ({ chat, svg, text }) => {
    const svgUrl = await window.__kf.fileUrl(chat, svg);
    const svgType = (await (await fetch(svgUrl)).blob()).type;
    window.__dl.length = 0;
    const none = await window.__kf.fileUrl(chat, text);
    const keys = [['f', '../../vault.json', 'x'], ['f', '#0123456789abcdef', text], ['s', '../../index'], ['s', 'abcdef0123456789']];
    const results = [];
    for (const parts of keys) results.push(await window.__kf.retry(window.__key(parts)));
    const notText = await window.__kf.retry(window.__key(['f', chat, 5])).then(() => 'resolved', () => 'failed');
    return { svgType, none, results, notText, events: window.__dl.map((d) => d.err ?? d) };
  }, { chat: `@${peer.name}`, svg: sent.svg, text: sent.text });
  assert.equal(got.svgType, 'application/octet-stream');
  assert.equal(got.none, 'data:,');
  assert.deepEqual(got.results, ['data:,', 'data:,', 'data:,', 'data:,']);
  assert.equal(got.notText, 'failed');
  assert.deepEqual(got.events, ['Файла нет.', 'Файла нет.', 'Файла нет.', 'Нет такого стикера.', 'Нет такого стикера.']);
});

test('the page sends a large file object and an animated picture that the other account gets back', async () => {
  const got = await page.evaluate(async ({ chat }) => {
    const bytes = new Uint8Array(3 * 1048576 + 7);
    for (let at = 0; at < bytes.length; at += 65536) crypto.getRandomValues(bytes.subarray(at, at + 65536));
    const shares = [];
    const { msg, errors } = await window.__ombrel.sendBig(chat, new File([bytes], ''), { text: 'из страницы' }, (p) => shares.push(p));
    const digest = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)));
    return { id: msg.id, f: msg.f, errors, shares, digest };
  }, { chat: `@${peer.name}` });
  assert.deepEqual(got.errors, {});
  assert.deepEqual([got.f.n, got.f.m, got.f.v, got.f.s], ['файл', 'application/octet-stream', 2, 3 * 1048576 + 7]);
  assert.deepEqual(got.shares, [0.25, 0.5, 0.75, 1]);
  const chat = `@${me}`;
  await waitFor(() => peer.find(chat, got.id), 'the file at the node account');
  const bytes = Buffer.from(await peer.engine.download(peer.find(chat, got.id).f));
  assert.deepEqual([...crypto.createHash('sha256').update(bytes).digest()], got.digest);
  assert.equal(peer.find(chat, got.id).text, 'из страницы');

  const picture = await page.evaluate(async (gif) => {
    const ref = await window.__ombrel.gifUpload(new Uint8Array(gif));
    const url = await window.__ombrel.gifUrl(ref);
    const img = new Image();
    img.src = url;
    await img.decode();
    return { ref, url, same: (await window.__ombrel.gifUrl(ref)) === url, width: img.naturalWidth, type: (await (await fetch(url)).blob()).type };
  }, [...GIF]);
  assert.match(picture.ref, /^gif:/);
  assert.deepEqual([picture.same, picture.width, picture.type], [true, 1, 'image/gif']);
  const [b, k] = picture.ref.slice(4).split('.');
  assert.ok(Buffer.from(await peer.engine.download({ b, k })).equals(GIF), 'the other account fetches the picture');
});

test('after logout the old URLs fail and the next account gets none of them', async () => {
  const got = await page.evaluate(async ({ chat, id }) => {
    const old = await window.__kf.fileUrl(chat, id);
    const shown = [...document.images].map((i) => i.src).find((s) => s.startsWith('blob:'));
    await window.__ombrel.api('logout');
    const fails = async (url) => fetch(url).then(() => 'fetched', () => 'failed');
    return { old, oldAfter: await fails(old), shownAfter: await fails(shown) };
  }, { chat: `@${peer.name}`, id: sent.png });
  assert.deepEqual([got.oldAfter, got.shownAfter], ['failed', 'failed']);
  await pageLogin(uniqueName('pn'));
  const next = await page.evaluate(async ({ chat, id }) => {
    window.__dl.length = 0;
    const ph = window.__kf.file(chat, id);
    return { ph, url: await window.__kf.fileUrl(chat, id), events: window.__dl };
  }, { chat: `@${peer.name}`, id: sent.png });
  assert.match(next.ph, /#kf=/);
  assert.equal(next.url, 'data:,');
  assert.deepEqual(next.events.map((d) => d.err), ['Файла нет.']);
});
