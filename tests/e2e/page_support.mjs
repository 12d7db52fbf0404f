// What the page tests share: the development build served on the one origin the endpoint allows,
// and headless Chromium from PATH.
import '../../web/test/support/build_defines.js';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { findChromium } from './chromium.mjs';
import { DevServer, uniqueName } from '../integration/support.js';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.ttf': 'font/ttf' };

export function serveDist(root, port) {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      const url = new URL(req.url, 'http://x');
      const rel = path.normalize(decodeURIComponent(url.pathname)).replace(/^\/+/, '') || 'index.html';
      const file = path.join(root, rel);
      if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
      fs.createReadStream(file).pipe(res);
    });
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

// `extra`: more command-line switches (the fake camera and microphone, for one).
const chromiumOptions = (extra) => ({
  executablePath: findChromium(),
  headless: true,
  chromiumSandbox: process.getuid?.() !== 0,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', ...extra],
});

export function launchChromium(extra = []) {
  return chromium.launch(chromiumOptions(extra));
}

// A browser on a profile folder of its own: closed and launched again, it keeps its storage.
export function launchChromiumProfile(dir, options = {}) {
  return chromium.launchPersistentContext(dir, { ...chromiumOptions([]), ...options });
}

// The driver of the shared login flows (login_flow.mjs) for a playwright page.
export const chromiumPage = (page) => ({
  run: (fn, arg) => page.evaluate(fn, arg),
  fill: (sel, text) => page.fill(sel, text),
  press: (key) => page.keyboard.press(key),
  check: (sel) => page.check(sel),
  screenshot: (file) => page.screenshot({ path: file }),
});

// In window.__calls: every action the page calls, with its body and its answer or error.
export function recordCalls(page) {
  return page.evaluate(() => {
    window.__calls = [];
    const api = window.__ombrel.api;
    window.__ombrel.api = async (name, body) => {
      const call = { name, body };
      window.__calls.push(call);
      try {
        call.result = await api(name, body);
        return call.result;
      } catch (e) {
        call.error = e.message;
        throw e;
      }
    };
  });
}

// The development build in a fresh Chromium page with a new account signed up through the page's
// own "login" action on the shared development server. The page's uncaught errors go to
// `errors`; `beforeLoad(page)` runs before the page is opened, `ready` is what the page must have
// before the sign-up.
export async function signedUpPage({
  prefix, password, errors, viewport = null, args = [], remember = true, beforeLoad = null,
  ready = () => window.__ombrel?.api,
}) {
  const { PAGE_PORT, DIST_DEV } = process.env;
  assert.ok(PAGE_PORT && DIST_DEV, 'PAGE_PORT and DIST_DEV are needed');
  const server = DevServer.shared();
  const pageServer = await serveDist(path.resolve(DIST_DEV), Number(PAGE_PORT));
  const browser = await launchChromium(args);
  const page = await browser.newPage(viewport ? { viewport } : {});
  page.on('pageerror', (e) => errors.push(e));
  await beforeLoad?.(page);
  await page.goto(`http://127.0.0.1:${PAGE_PORT}/index.html`);
  await page.waitForFunction(ready);
  const me = uniqueName(prefix);
  await page.evaluate(({ name, pw, port, fp, keep }) => window.__ombrel.api('login', {
    mode: 'first', name, pw, host: '127.0.0.1', port, fp, ...(keep ? { remember: true } : {}),
  }), { name: me, pw: password, port: server.port, fp: server.fingerprint, keep: remember });
  return { server, pageServer, browser, page, me };
}
