// Nothing lost, nothing twice: a node account sends 300 numbered messages into the chat the page
// has open while the server drops the page's connection twice, is killed and started again once,
// and the page reloads once. At the end the chat's rows hold every message exactly once, in order.
//
// Needs what scripts/test.d/40-page.sh provides: DEVBRIDGE_HOME, PAGE_PORT, DIST_DEV, DEVSERVER_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { DevServer, tally, uniqueName } from '../integration/support.js';
import { ChatPeer } from './chat_peer.mjs';
import { allRows, freshDataDir, openChatRow, waitRows } from './chat_flow.mjs';
import { chromiumPage, launchChromium, serveDist } from './page_support.mjs';
import * as flow from './login_flow.mjs';

const { DEVBRIDGE_HOME, PAGE_PORT, DIST_DEV } = process.env;
const TOTAL = 300;
const text = (i) => `n${i}z`;
const numberOf = (row) => Number(/n(\d+)z/.exec(row.text)?.[1] ?? NaN);

// Stopped, its folder removed, when the file ends.
const server = await DevServer.start();
let dataDir;
let pageServer;
let browser;

before(async () => {
  assert.ok(DEVBRIDGE_HOME && PAGE_PORT && DIST_DEV, 'DEVBRIDGE_HOME, PAGE_PORT and DIST_DEV are needed');
  dataDir = freshDataDir(DEVBRIDGE_HOME, server);
  pageServer = await serveDist(path.resolve(DIST_DEV), Number(PAGE_PORT));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  pageServer?.close();
  if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true });
});

test('300 messages into the open chat through two dropped connections, a server restart and a reload', { timeout: 240_000 }, async () => {
  const tab = await browser.newPage();
  const errors = [];
  tab.on('pageerror', (e) => errors.push(e.message));
  const page = chromiumPage(tab);
  const me = uniqueName('rel');
  await tab.goto(`http://127.0.0.1:${PAGE_PORT}/index.html`);
  await flow.toStep3(page, `${me}@example.test`, (op, args) => server.control(op, args));
  await flow.fillStep3(page, me);
  await page.press('Enter');
  await flow.onChatScreen(page);

  const peer = await ChatPeer.signUp(server, uniqueName('relp'));
  const chat = `@${peer.name}`;
  const atPeer = `@${me}`;
  try {
    await peer.sendText(atPeer, text(0));
    await openChatRow(page, chat);

    // Each fault at its point in the run; the sends go on meanwhile.
    const faults = new Map([
      [50, () => server.control('kick', { user: me })],
      [110, () => server.restart()],
      [170, async () => {
        await tab.reload();
        await flow.onChatScreen(page);
        await openChatRow(page, chat);
      }],
      [230, () => server.control('kick', { user: me })],
    ]);
    const pending = [];
    for (let i = 1; i < TOTAL; i++) {
      if (faults.has(i)) pending.push(faults.get(i)());
      // A send made while the server is down waits in the peer's outbox; the next waits
      // behind it, so that the peer itself keeps the order.
      if (!peer.settled()) await peer.waitFor(() => peer.settled() && peer.engine.alive(), 'the peer back online', 60_000);
      await peer.sendText(atPeer, text(i));
    }
    await Promise.all(pending);
    await peer.waitFor(() => peer.settled(), 'every message out', 60_000);

    try {
      await waitRows(page, `message ${TOTAL - 1} on screen`, (rs) => rs.some((r) => numberOf(r) === TOTAL - 1), 90_000);
    } catch (e) {
      const state = await page.run(async (c) => ({
        net: await window.__ombrel.api('net', {}).catch((x) => String(x)),
        stored: (await window.__ombrel.api('history', { chat: c, limit: 100000 }).catch(() => [])).length,
        listRow: document.querySelector(`#clist [data-chat="${c}"]`)?.textContent,
      }), chat);
      e.message += `; the page: ${JSON.stringify(state)}; at the server: ${JSON.stringify(await server.control('user', { user: me }))}`;
      throw e;
    }
    const shown = await allRows(page);
    const numbers = shown.map(numberOf).filter((n) => !Number.isNaN(n));
    const count = tally(numbers.map((n) => `n${n}`), 'n', TOTAL);
    console.log(count.line);
    const missing = Array.from({ length: TOTAL }, (_, i) => i).filter((i) => !numbers.includes(i));
    assert.equal(count.line, `${TOTAL} sent, 0 lost, 0 duplicated`, `missing: ${missing.slice(0, 20)}`);
    const disorder = numbers.findIndex((n, i) => i > 0 && n <= numbers[i - 1]);
    assert.equal(disorder, -1, `out of order at row ${disorder}: ${numbers.slice(Math.max(0, disorder - 3), disorder + 3)}`);
    assert.equal(new Set(shown.map((r) => r.id)).size, shown.length, 'a message id shown twice');
    assert.deepEqual(errors, []);
  } finally {
    await peer.close();
    await tab.close();
  }
});
