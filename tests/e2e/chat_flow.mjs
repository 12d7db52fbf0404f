// The chat screen as both engines walk it, over the page drivers of login_flow.mjs: the rows
// of the open chat, the composer, the message tool bar and the dialogs, read and used through
// the page's own elements.
import fs from 'node:fs';
import path from 'node:path';
import { waitIn } from './login_flow.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// An empty data folder under `home` that knows only `server`, as after a fresh install with it set.
export function freshDataDir(home, server) {
  const dir = path.join(home, '.vusk_office');
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'server.json'), JSON.stringify({ host: '127.0.0.1', port: server.port, fp: server.fingerprint }));
  return dir;
}

// The message rows of the open chat, in page order: id, node key, own state, bubble kind and text
// (with the emoji drawn as pictures, by their alternative text).
export const rows = (page) => page.run(() => [...document.querySelectorAll('#msgs [data-id]')].map((r) => ({
  id: r.dataset.id,
  k: r.dataset.k ?? null,
  st: r.dataset.st ?? null,
  kind: r.querySelector('[data-kind]')?.dataset.kind ?? r.dataset.kind ?? null,
  text: r.textContent + [...r.querySelectorAll('img[alt]')].map((i) => i.alt).join(''),
})));

// Polls the rows until `check(rows)` gives a value; fails saying `what` and the rows last seen.
export async function waitRows(page, what, check, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs;
  let seen = [];
  for (;;) {
    try {
      seen = await rows(page);
      const v = check(seen);
      if (v) return v;
    } catch {
      // the page is being reloaded
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; rows: ${JSON.stringify(seen.slice(-6))}`);
    await sleep(50);
  }
}

export const rowWith = (page, text) => waitRows(page, `a row with ${JSON.stringify(text)}`, (rs) => rs.find((r) => r.text.includes(text)));

// Clicks the first element matching `sel` (inside the row `id` when given) as a user would.
export const click = (page, sel, id = null) => page.run(([s, rid]) => {
  const root = rid === null ? document : document.querySelector(`#msgs [data-id="${CSS.escape(rid)}"]`);
  const el = root?.querySelector(s);
  if (!el) return false;
  el.scrollIntoView({ block: 'center' });
  el.click();
  return true;
}, [sel, id]);

export async function clickWait(page, what, sel, id = null) {
  await waitIn(page, what, ([s, rid]) => {
    const root = rid === null ? document : document.querySelector(`#msgs [data-id="${CSS.escape(rid)}"]`);
    return Boolean(root?.querySelector(s));
  }, [sel, id]);
  await click(page, sel, id);
}

// The chat row of `chat` appeared in the list: it is opened and its rows drawn.
export async function openChatRow(page, chat) {
  await clickWait(page, `the chat row ${chat}`, `#clist [data-chat="${chat}"]`);
  await waitIn(page, `the chat ${chat} open`, () => document.querySelector('#msgs [data-id]') !== null);
}

// Types `text` into the composer and sends it with Enter.
export async function sendText(page, text) {
  await page.fill('#inp', text);
  await page.press('Enter');
}

// A tool bar button (by its title) of the row `id`, once the row shows it; the row is hovered
// first, as the bar shows on hover.
export async function tool(page, id, title) {
  await waitIn(page, `«${title}» on row ${id}`, ([rid, t]) => {
    const row = document.querySelector(`#msgs [data-id="${CSS.escape(rid)}"]`);
    const b = row?.querySelector(`[title="${t}"]`);
    if (!b) return false;
    row.scrollIntoView({ block: 'center' });
    for (const type of ['mouseover', 'mouseenter', 'mousemove']) row.dispatchEvent(new MouseEvent(type, { bubbles: true }));
    b.click();
    return true;
  }, [id, title]);
}

// Clicks the button of the open dialog whose text is `label`.
export async function dialogButton(page, label) {
  await waitIn(page, `the button «${label}»`, (l) => {
    const m = document.getElementById('modal');
    if (!m || m.classList.contains('hide')) return false;
    const b = [...m.querySelectorAll('button')].find((x) => x.textContent.trim() === l);
    if (!b) return false;
    b.click();
    return true;
  }, label);
}

// The rows of the whole chat, gathered while scrolling from the bottom to the top: the page keeps
// a window of rows and adds older ones as the list nears its top, and may drop far ones. Each
// sight of the window is contiguous, so the sights join on their overlap.
export async function allRows(page, { settleMs = 1500 } = {}) {
  let joined = [];
  let quietSince = Date.now();
  for (;;) {
    const seen = await rows(page);
    const before = joined.length;
    joined = join(seen, joined);
    const top = await page.run(() => {
      const m = document.getElementById('msgs');
      m.scrollTop = 0;
      m.dispatchEvent(new Event('scroll'));
      return m.scrollTop === 0;
    });
    if (joined.length !== before || !top) quietSince = Date.now();
    else if (Date.now() - quietSince > settleMs) return joined;
    await sleep(60);
  }
}

// `older` (a sight higher up) joined before `known`: the first known row marks the overlap.
function join(older, known) {
  if (known.length === 0) return older;
  const at = older.findIndex((r) => r.id === known[0].id);
  if (at < 0) {
    if (known.some((r) => r.id === older[0]?.id)) return known;
    throw new Error(`the window moved past what was seen: ${older[0]?.id}..${older.at(-1)?.id} above ${known[0].id}`);
  }
  older.slice(at).forEach((r, i) => {
    if (i < known.length && known[i].id !== r.id) throw new Error(`the rows changed order near ${r.id}`);
  });
  return [...older.slice(0, at), ...known];
}
