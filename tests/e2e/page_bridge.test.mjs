// The development build of the page in headless Chromium, talking to tools/devbridge: files in
// the data folder through Host, the account list, a TLS connection through Platform and the
// controller reached through the page API, and files saved into Downloads against a development
// server of its own.
//
// Needs the endpoint running (scripts/test.d/40-page.sh starts it): DEVBRIDGE_PORT (its port),
// DEVBRIDGE_HOME (its HOME), DEVBRIDGE_TOKEN_FILE (the token it wrote), PAGE_PORT (the port of the
// one origin it allows), DIST_DEV (the development build of the page, made with the token) and
// REVEAL_LOG (where the endpoint's file manager writes what it was asked to show).
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeCert, startTlsServer } from '../../web/test/support/tls_fixture.js';
import { spawnServer } from '../devserver/server.js';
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

const QR_ROWS = fs.readFileSync(new URL('../../web/test/app/fixtures/qr-login-link.txt', import.meta.url), 'utf8').trim().split('\n');
const QR_TEXT = 'ombrel://qr?s=Fixture_sid-0001&k=q0ZkU9Hr5wW5yDqOp2D4lF7s5m7y0zjLrUwq2hFGnWs%3D';

test('"decode_qr" reads a code from a photograph 4,000 pixels wide at 1,600, and nothing from a blank one', async () => {
  const got = await page.evaluate(async (rows) => {
    // Each width the decoder reads pixels at.
    const widths = [];
    const read = CanvasRenderingContext2D.prototype.getImageData;
    CanvasRenderingContext2D.prototype.getImageData = function getImageData(x, y, w, h) {
      widths.push(w);
      return read.call(this, x, y, w, h);
    };
    const picture = (width, height, draw) => {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const g = canvas.getContext('2d');
      g.fillStyle = '#fff';
      g.fillRect(0, 0, width, height);
      draw(g);
      return canvas.toDataURL('image/png');
    };
    const cell = Math.floor(2400 / rows.length);
    const code = picture(4000, 3000, (g) => {
      g.fillStyle = '#000';
      rows.forEach((row, y) => [...row].forEach((c, x) => c === '#' && g.fillRect(800 + x * cell, 300 + y * cell, cell, cell)));
    });
    const api = (image) => window.__ombrel.api('decode_qr', { image }).then((r) => r.text, (e) => ({ failed: e.message }));
    const out = {
      code: await api(code),
      blank: await api(picture(300, 200, () => {})),
      broken: await api('data:image/png;base64,AAAA'),
      again: await api(code),
    };
    CanvasRenderingContext2D.prototype.getImageData = read;
    return { ...out, widths };
  }, QR_ROWS);
  assert.equal(got.code, QR_TEXT);
  assert.equal(got.blank, '');
  assert.ok(typeof got.broken.failed === 'string' && got.broken.failed !== '', 'a data URL that is no picture fails with its text');
  assert.equal(got.again, QR_TEXT);
  assert.deepEqual(got.widths, [1600, 300, 1600]);
});

// Saving a received file into Downloads through saveReveal: an account of a development server
// of this test's own, the file a message to the account's own chat.
describe('saveReveal', () => {
  let server;
  let serverData;
  const name = `dl${Date.now().toString(36)}`;
  const downloads = () => path.join(DEVBRIDGE_HOME, 'Downloads', 'Ombrel');
  const revealed = () => (fs.existsSync(process.env.REVEAL_LOG) ? fs.readFileSync(process.env.REVEAL_LOG, 'utf8').trim().split('\n') : []);

  before(async () => {
    serverData = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-page-server.'));
    server = await spawnServer({ bin: process.env.DEVSERVER_BIN ?? 'build/tools/devserver/tolva-devserver', data: serverData });
    const login = { mode: 'first', name, pw: 'correct horse battery', host: '127.0.0.1', port: String(server.port), fp: server.fingerprint, inv: '' };
    await page.evaluate((body) => window.__ombrel.api('login', body), login);
  });

  after(async () => {
    await page.evaluate(() => window.__ombrel.api('logout').catch(() => {}));
    server?.child.kill('SIGTERM');
    await server?.stopped;
    fs.rmSync(serverData, { recursive: true, force: true });
  });

  // Sends `bytes` under `fileName` to the own chat; answers the message id.
  const sendOwn = (fileName, bytes) => page.evaluate(async ([chat, n, data]) => {
    const [msg] = await window.__tolvaDev.controller.c.sendFile(chat, new Uint8Array(data), n);
    return msg.id;
  }, [`@${name}`, fileName, bytes]);

  test('a file is saved, remembered and revealed; asked again, it is only shown', async () => {
    const bytes = Array.from({ length: 70_000 }, (_, i) => (i * 13) & 0xff);
    const id = await sendOwn('отчёт\u202E.pdf', bytes);
    const got = await page.evaluate(async ([chat, msg]) => {
      const first = await window.__ombrel.saveReveal(chat, msg);
      const again = await window.__ombrel.saveReveal(chat, msg);
      return { first, again, remembered: localStorage.getItem(`dl:${chat}:${msg}`) };
    }, [`@${name}`, id]);
    const file = path.join(downloads(), 'отчёт.pdf');
    assert.deepEqual(got, { first: { path: file, again: false }, again: { path: file, again: true }, remembered: file });
    assert.deepEqual([...fs.readFileSync(file)], bytes, 'byte for byte, under the cleaned name');
    assert.equal(revealed().length, 2, 'shown both times');
  });

  test('a zero-byte file is saved empty and revealed without any append', async () => {
    const id = await sendOwn('empty.txt', []);
    const got = await page.evaluate(async ([chat, msg]) => {
      const { host } = window.__tolvaDev;
      const append = host.dlAppend;
      let appends = 0;
      host.dlAppend = (...args) => {
        appends += 1;
        return append.apply(host, args);
      };
      try {
        return { saved: await window.__ombrel.saveReveal(chat, msg), appends };
      } finally {
        host.dlAppend = append;
      }
    }, [`@${name}`, id]);
    assert.deepEqual(got, { saved: { path: path.join(downloads(), 'empty.txt'), again: false }, appends: 0 });
    assert.equal(fs.statSync(got.saved.path).size, 0);
  });

  test('a message without a file is refused with its text and nothing is saved', async () => {
    const before = fs.readdirSync(downloads()).length;
    const refusal = await page.evaluate((chat) => window.__ombrel.saveReveal(chat, 'nosuchmsg').then(() => 'no error', (e) => e.message), `@${name}`);
    assert.equal(refusal, 'Файла нет.');
    assert.equal(fs.readdirSync(downloads()).length, before);
  });
});
