// The development build of the page in headless Chromium, talking to tools/devbridge: files in
// the data folder through Host, the account list, a TLS connection through Platform and the
// controller reached through the page API.
//
// Needs the endpoint running (scripts/test.d/40-page.sh starts it): DEVBRIDGE_PORT (its port),
// DEVBRIDGE_HOME (its HOME), DEVBRIDGE_TOKEN_FILE (the token it wrote), PAGE_PORT (the port of the
// one origin it allows) and DIST_DEV (the development build of the page, made with the token).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeCert, startTlsServer } from '../../web/test/support/tls_fixture.js';
import { launchChromium, serveDist } from './page_support.mjs';

const { DEVBRIDGE_PORT, DEVBRIDGE_HOME, DEVBRIDGE_TOKEN_FILE, PAGE_PORT, DIST_DEV } = process.env;

let dataDir;
let token;
let pageServer;
let origin;
let browser;
let page;
let certs;
let tlsServer;

before(async () => {
  assert.ok(DEVBRIDGE_PORT && DEVBRIDGE_HOME && DEVBRIDGE_TOKEN_FILE && PAGE_PORT && DIST_DEV,
    'DEVBRIDGE_PORT, DEVBRIDGE_HOME, DEVBRIDGE_TOKEN_FILE, PAGE_PORT and DIST_DEV are needed');
  dataDir = path.join(DEVBRIDGE_HOME, '.vusk_office');
  token = fs.readFileSync(DEVBRIDGE_TOKEN_FILE, 'utf8').trim();
  pageServer = await serveDist(path.resolve(DIST_DEV), Number(PAGE_PORT));
  origin = `http://127.0.0.1:${PAGE_PORT}`;
  certs = makeCert();
  tlsServer = await startTlsServer(certs, (socket) => {
    socket.on('data', (d) => {
      socket.write(Buffer.concat([Buffer.from('echo:'), d]));
      if (d.includes('bye')) socket.end();
    });
  });
  browser = await launchChromium();
  page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => window.__tolvaDev !== undefined);
  assert.deepEqual(errors, []);
});

after(async () => {
  await browser?.close();
  await tlsServer?.close();
  pageServer?.close();
});

test('the page writes, reads and removes data-folder files through Host', async () => {
  const got = await page.evaluate(async () => {
    const { host } = window.__tolvaDev;
    await host.writeText('probe/hello.txt', 'привет, мир\n');
    await host.writeBytes('probe/blob.bin', new Uint8Array([0, 1, 255]));
    const refusal = await host.readText('../escape.txt').then(() => 'no error', (e) => e.message);
    return {
      text: await host.readText('probe/hello.txt'),
      bytes: Array.from(await host.readBytes('probe/blob.bin')),
      missing: await host.readText('probe/none.txt'),
      missingBytes: await host.readBytes('probe/none.bin'),
      refusal,
    };
  });
  assert.deepEqual(got, { text: 'привет, мир\n', bytes: [0, 1, 255], missing: null, missingBytes: null, refusal: 'bad_path' });
  assert.equal(fs.readFileSync(path.join(dataDir, 'probe/hello.txt'), 'utf8'), 'привет, мир\n');
  assert.deepEqual([...fs.readFileSync(path.join(dataDir, 'probe/blob.bin'))], [0, 1, 255]);
});

test('the page lists the accounts of the data folder', async () => {
  const accounts = await page.evaluate(async () => {
    const { host } = window.__tolvaDev;
    await host.writeText('alice/vault.json', '{}');
    await host.writeText('Bob/vault.json', '{}');
    await host.writeText('carol/other.json', '{}');
    return host.listAccounts();
  });
  assert.deepEqual(accounts, ['Bob', 'alice']);
});

test('the page opens TLS through Platform, sees the leaf certificate and echoes bytes', async () => {
  const got = await page.evaluate(async (port) => {
    const { platform } = window.__tolvaDev;
    const conn = await platform.net.connect('127.0.0.1', port, true);
    let text = '';
    const closed = new Promise((resolve) => conn.onClose(resolve));
    conn.onData((bytes) => {
      text += new TextDecoder().decode(bytes);
    });
    await conn.write(new TextEncoder().encode('ping '));
    await conn.write(new TextEncoder().encode('bye'));
    await closed;
    const afterClose = await conn.write(new Uint8Array([1])).then(() => 'written', (e) => e.message);
    return { cert: Array.from(conn.peerCert()), text, afterClose };
  }, tlsServer.port);
  assert.deepEqual(got.cert, [...certs.der]);
  assert.match(got.text, /^echo:ping (echo:)?bye$/, 'the chunks arrive in order');
  assert.equal(got.afterClose, 'closed');
});

test('the log reaches ombrel10.log in the data folder', async () => {
  await page.evaluate(() => window.__tolvaDev.host.log('проверка журнала'));
  const file = path.join(dataDir, 'ombrel10.log');
  for (let i = 0; i < 50 && !fs.existsSync(file); i++) await new Promise((r) => setTimeout(r, 100));
  assert.match(fs.readFileSync(file, 'utf8'), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d проверка журнала\n$/);
});

test('outside the shell the window shim is there and announced, and answers without effect', async () => {
  const got = await page.evaluate(async () => ({
    zoom: await window.pywebview.api.zoom(1.25),
    closeReady: await window.pywebview.api.close_ready(),
    canReveal: window.__ombrel.canReveal,
  }));
  assert.deepEqual(got, { zoom: false, closeReady: false, canReveal: false });
});

// Whether a WebSocket to the endpoint opens from `page` at `url`.
function opensFrom(page, url) {
  return page.evaluate((target) => new Promise((resolve) => {
    const ws = new WebSocket(target);
    ws.onopen = () => {
      resolve('open');
      ws.close();
    };
    ws.onclose = () => resolve('refused');
  }), url);
}

test('a page of another origin cannot reach the endpoint, even with the token', async () => {
  const other = await browser.newPage();
  try {
    await other.goto(`http://localhost:${pageServer.address().port}/notify.html`);
    assert.equal(await opensFrom(other, `ws://127.0.0.1:${DEVBRIDGE_PORT}`), 'refused');
    assert.equal(await opensFrom(other, `ws://127.0.0.1:${DEVBRIDGE_PORT}/?token=${token}`), 'refused');
  } finally {
    await other.close();
  }
});

test('the page of the allowed origin reaches the endpoint only with the token', async () => {
  const wrong = token.replace(/^./, (c) => (c === '0' ? '1' : '0'));
  const cases = [
    ['no token', `ws://127.0.0.1:${DEVBRIDGE_PORT}`, 'refused'],
    ['an empty token', `ws://127.0.0.1:${DEVBRIDGE_PORT}/?token=`, 'refused'],
    ['a wrong token', `ws://127.0.0.1:${DEVBRIDGE_PORT}/?token=${wrong}`, 'refused'],
    ['the token', `ws://127.0.0.1:${DEVBRIDGE_PORT}/?token=${token}`, 'open'],
  ];
  for (const [name, url, outcome] of cases) assert.equal(await opensFrom(page, url), outcome, name);
});

test('the page API knows only the actions in its table', async () => {
  const got = await page.evaluate(async () => ({
    connect: await window.__ombrel.api('connect').then(() => 'no error', (e) => [e.constructor.name, e.message]),
    events: await window.__ombrel.api('events'),
  }));
  assert.deepEqual(got, { connect: ['Error', 'Нет такого действия.'], events: [] });
});

test('a native refusal inside an action reaches the page as its text and the log as it is', async () => {
  const refusal = await page.evaluate(() =>
    window.__ombrel.api('open_url', { url: 'https://example.org/{x}' }).then(() => 'no error', (e) => e.message));
  assert.equal(refusal, 'bad_url');
  const file = path.join(dataDir, 'ombrel10.log');
  const logged = () => fs.existsSync(file) && /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[open_url\] bad_url$/m.test(fs.readFileSync(file, 'utf8'));
  for (let i = 0; i < 50 && !logged(); i++) await new Promise((r) => setTimeout(r, 100));
  assert.ok(logged(), 'the log holds "[open_url] bad_url"');
});
