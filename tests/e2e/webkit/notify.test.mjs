// The notification windows in the engine users run: `new Notification(…)` in the main window of
// the shell's test build, driven and measured through WebKitWebDriver.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { WebKitSession, Key } from './driver.mjs';
import { sleep, waitFor, x } from '../shell/harness.mjs';

// The virtual screen of the step: no panels, so the work area is the whole screen.
const SCREEN = { width: Number(process.env.SCREEN_WIDTH ?? 1280), height: Number(process.env.SCREEN_HEIGHT ?? 800) };
const W = 380;
const H = 96;
const slotY = (slot) => SCREEN.height - (H + 4) * (slot + 1) - 8;
const X = SCREEN.width - W - 12;

let s;
let main;

before(async () => {
  s = await WebKitSession.start();
  main = await s.current();
  await waitFor('the main module', () => s.js('return typeof window.pywebview === "object" && window.Notification.permission === "granted";'), 20000);
});

after(async () => {
  await s?.stop();
});

// Every notification window as it stands: its rectangle and what it shows.
async function notifications() {
  const out = [];
  for (const handle of await s.handles()) {
    if (handle === main) continue;
    try {
      await s.switchTo(handle);
      const rect = await s.rect();
      const shown = await s.js('return { title: document.getElementById("tt")?.textContent ?? null, body: document.getElementById("bd")?.textContent ?? null };');
      out.push({ handle, ...rect, ...shown });
    } catch {
      // closed while being looked at
    }
  }
  await s.switchTo(main);
  return out.sort((a, b) => b.y - a.y);
}

async function closeAll() {
  await s.switchTo(main);
  await s.js('for (let i = 1; i <= 300; i++) await window.__TOLVA_SHELL__.closeWindow(`notify-${i}`); return true;');
  await waitFor('no notification windows', async () => (await s.handles()).length === 1);
}

const notify = (items) =>
  s.js(
    `for (const [title, body, tag] of ${JSON.stringify(items)}) {
       const n = new Notification(title, { body, tag });
       n.onclick = () => { (window.__clicks ??= []).push(title); };
     }
     return true;`,
  );

const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

test('a notification opens in the work area corner and shows its texts', async () => {
  await closeAll();
  await notify([['Анна', '<b>привет</b>', '@ann']]);
  const [n] = await waitFor('the window', async () => {
    const list = await notifications();
    return list.length === 1 && list[0].title ? list : null;
  });
  assert.deepEqual({ x: n.x, y: n.y, width: n.width, height: n.height }, { x: X, y: slotY(0), width: W, height: H });
  assert.equal(n.title, 'Анна');
  assert.equal(n.body, '<b>привет</b>', 'outside text is shown as text');
  assert.equal(await s.js('return document.hasFocus();'), true, 'the main window keeps the focus');
  // What the window manager is told: a notification, which takes no focus.
  const types = [];
  for (const id of (await x('xdotool', 'search', '--name', '^Tolva$')).split('\n').filter(Boolean)) {
    const props = await x('xprop', '-id', id, '_NET_WM_WINDOW_TYPE', 'WM_HINTS').catch(() => '');
    if (props.includes('_NET_WM_WINDOW_TYPE_NOTIFICATION')) types.push(/Client accepts input or input focus: False/.test(props) ? 'no focus' : 'focus');
  }
  assert.deepEqual(types, ['no focus']);
});

test('five notifications stack into four; the oldest goes', async () => {
  await closeAll();
  await notify([1, 2, 3, 4, 5].map((i) => [`t${i}`, 'b', `k${i}`]));
  const list = await waitFor('four windows', async () => {
    await sleep(300);
    const l = await notifications();
    return l.length === 4 && l.every((n) => n.title) ? l : null;
  });
  assert.deepEqual(list.map((n) => n.title).sort(), ['t2', 't3', 't4', 't5']);
  for (const n of list) assert.equal(n.x, X);
  assert.deepEqual(list.map((n) => n.y).sort((a, b) => b - a), [0, 1, 2, 3].map(slotY));
  for (let i = 0; i < list.length; i++) for (let j = i + 1; j < list.length; j++) assert.ok(!overlap(list[i], list[j]), 'no two overlap');
});

test('a notification with the same key replaces the earlier one', async () => {
  await closeAll();
  await notify([['first', 'b', 'same']]);
  await waitFor('the first', async () => (await notifications()).some((n) => n.title === 'first'));
  await notify([['second', 'b', 'same']]);
  const list = await waitFor('only the second', async () => {
    const l = await notifications();
    return l.length === 1 && l[0].title === 'second' ? l : null;
  });
  assert.equal(list[0].y, slotY(0));
});

test('a click on the window runs the onclick of the notification that opened it', async () => {
  await closeAll();
  await s.js('window.__clicks = []; return true;');
  await notify([['other', 'b', 'o'], ['click me', 'b', 'c']]);
  const list = await waitFor('two windows', async () => {
    const l = await notifications();
    return l.length === 2 && l.every((n) => n.title) ? l : null;
  });
  const target = list.find((n) => n.title === 'click me');
  await s.switchTo(target.handle);
  await s.click(await s.find('#n'));
  await s.switchTo(main);
  assert.deepEqual(await waitFor('the click', () => s.js('return window.__clicks.length ? window.__clicks : null;')), ['click me']);
  await waitFor('the clicked window closing', async () => !(await s.handles()).includes(target.handle));
});

test('a notification window may only report its click to the main window and close itself', async () => {
  await closeAll();
  await notify([['probe', 'b', 'p']]);
  const [n] = await waitFor('the window', async () => {
    const l = await notifications();
    return l.length === 1 && l[0].title ? l : null;
  });
  await s.switchTo(n.handle);
  const got = await s.js(`
    const sh = window.__TOLVA_SHELL__;
    const tryIt = (p) => p.then(() => 'ok', (e) => String(e));
    return {
      command: await tryIt(sh.invoke('app_platform')),
      file: await tryIt(sh.invoke('fs_write_text', { rel: 'x.txt', text: 'x' })),
      otherEvent: await tryIt(sh.emitTo('main', 'close-requested', null)),
      otherWindow: await tryIt(sh.emitTo('notify-1', 'notify-click', { key: 'p' })),
      broadcast: await tryIt(sh.emit('notify-click', { key: 'p' })),
      windowOp: await tryIt(sh.window.setFocus()),
      create: await tryIt(sh.createWindow('notify-999', { url: '/notify.html' })),
      // The engine's own prompt: refused for every window but the main one.
      permission: await Notification.requestPermission(),
      media: typeof navigator.mediaDevices?.getUserMedia,
    };`);
  await s.switchTo(main);
  const { permission, media: notifyMedia, ...calls } = got;
  assert.equal(notifyMedia, 'undefined', 'no camera or microphone in a notification window');
  for (const [what, answer] of Object.entries(calls)) assert.equal(answer, 'not allowed', what);
  assert.equal(permission, 'denied');
  // As once allowed in the page's own question, so that only the engine's grant is asked.
  const media = await s.js('localStorage.setItem("ombrel.media.mic", "1"); const st = await navigator.mediaDevices.getUserMedia({ audio: true }); const n = st.getAudioTracks().length; st.getTracks().forEach((t) => t.stop()); return n;');
  assert.equal(media, 1, 'the main window has the microphone');
});

test('100 notifications over 20 keys: never more than four windows, none overlapping', async () => {
  await closeAll();
  let most = 0;
  await notify(Array.from({ length: 100 }, (_, i) => [`n${i}`, 'b', `k${i % 20}`]));
  // Only counted while they come and go (looking inside a window that is being replaced would
  // race its closing); looked at once the same four have stood for a while.
  let last = '';
  let since = Date.now();
  await waitFor(
    'the burst to settle',
    async () => {
      const open = (await s.handles()).filter((h) => h !== main);
      most = Math.max(most, open.length);
      const now = open.sort().join(',');
      if (now !== last) {
        last = now;
        since = Date.now();
      }
      return open.length === 4 && Date.now() - since > 1500;
    },
    60000,
  );
  const list = await notifications();
  assert.ok(most <= 4, `${most} windows at once`);
  assert.deepEqual(list.map((n) => n.title).sort(), ['n96', 'n97', 'n98', 'n99']);
  for (let i = 0; i < list.length; i++) for (let j = i + 1; j < list.length; j++) assert.ok(!overlap(list[i], list[j]), 'no two overlap');
});

test('F5 and Ctrl+R reach the page but do not reload it', async () => {
  await closeAll();
  await s.js('window.__kept = 42; window.__keys = []; addEventListener("keydown", (e) => window.__keys.push(e.key)); return true;');
  await s.press(Key.F5, [Key.Control, 'r']);
  await sleep(1000);
  const got = await s.js('return { kept: window.__kept ?? null, keys: window.__keys ?? null };');
  assert.equal(got.kept, 42);
  assert.deepEqual(got.keys.filter((k) => k !== 'Control'), ['F5', 'r']);
});
