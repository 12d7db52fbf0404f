import { test } from 'node:test';
import assert from 'node:assert/strict';
import { freeSlot, installNotifyWindows, notifyUrl, slotPosition, workArea } from '../../src/bridge/notify_windows.js';
import { readRequest } from '../../src/bridge/notify_page.js';

const settle = () => new Promise((r) => setImmediate(r));

test('windows stand in the work area corner, in logical pixels, stacked upwards', () => {
  const scale2 = {
    scaleFactor: 2,
    position: { x: 0, y: 0 },
    size: { width: 3840, height: 2160 },
    workArea: { position: { x: 0, y: 64 }, size: { width: 3840, height: 2016 } },
  };
  const noWorkArea = { scaleFactor: 1, position: { x: 1920, y: 0 }, size: { width: 1280, height: 1024 } };
  const cases = [
    ['no monitor', null, 0, { x: 1528, y: 932 }],
    ['no monitor, slot 3', null, 3, { x: 1528, y: 632 }],
    ['scale 2 with a top panel', scale2, 0, { x: 1528, y: 32 + 1008 - 108 }],
    ['scale 2, slot 1', scale2, 1, { x: 1528, y: 32 + 1008 - 208 }],
    ['second monitor without a work area', noWorkArea, 0, { x: 1920 + 1280 - 392, y: 1024 - 108 }],
  ];
  for (const [name, monitor, slot, want] of cases) assert.deepEqual(slotPosition(workArea(monitor), slot), want, name);
});

test('a new window takes the lowest free slot', () => {
  const cases = [
    [[], 0],
    [[0, 1, 2], 3],
    [[1, 2, 3], 0],
    [[0, 2], 1],
  ];
  for (const [slots, want] of cases) assert.equal(freeSlot(slots.map((slot) => ({ slot }))), want, String(slots));
});

test('the request survives any text: lone surrogates, cut emoji and markup round-trip as text', () => {
  const cases = [
    ['\ud83d', '\ufffd'],
    ['ab\ude00', 'ab\ufffd'],
    ['👍🏽'.slice(0, 3), '👍\ufffd'],
    ['<img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
    ['%E0%A4%A', '%E0%A4%A'],
  ];
  for (const [title, want] of cases) {
    const url = notifyUrl({ title, body: title, icon: '', key: title, vars: {} });
    const req = readRequest(url.slice(url.indexOf('#')));
    assert.equal(req.title, want);
    assert.equal(req.key, want);
  }
  const big = notifyUrl({ title: 't', body: '', icon: `data:image/png;base64,${'A'.repeat(90_000)}`, key: 'k', vars: {} });
  assert.equal(readRequest(big.slice(big.indexOf('#'))).icon, '', 'a picture of 90 000 characters stays out of the URL');
});

test('an unreadable fragment reads as an empty request', () => {
  for (const hash of ['', '#', '#%E0%A4%A', '#not json', '#%5B1%5D', '#null']) assert.deepEqual(readRequest(hash), {}, hash);
});

// The shell as the notification windows see it: windows that exist until closed.
function fakeShell(monitor = null) {
  const open = new Map();
  const destroyedHandlers = new Map();
  const shell = {
    currentMonitor: async () => monitor,
    primaryMonitor: async () => null,
    createWindow: async (label, opts) => {
      if (open.has(label)) throw new Error(`a window labelled \`${label}\` already exists`);
      open.set(label, opts);
    },
    closeWindow: async (label) => {
      const had = open.delete(label);
      setImmediate(() => destroyedHandlers.get(label)?.());
      return had;
    },
    onWindowDestroyed: async (label, handler) => {
      destroyedHandlers.set(label, handler);
      return () => destroyedHandlers.delete(label);
    },
  };
  // A window that closes itself (its timer, its close button).
  const destroy = (label) => {
    open.delete(label);
    destroyedHandlers.get(label)?.();
  };
  return { shell, open, destroy };
}

function install(monitor) {
  const { shell, open, destroy } = fakeShell(monitor);
  const listeners = {};
  const bridge = { on: (event, cb) => (listeners[event] = cb) };
  const shown = [];
  const logged = [];
  const win = { document: { body: {} }, getComputedStyle: () => ({ getPropertyValue: (n) => ` ${n}-value ` }) };
  const notes = installNotifyWindows(win, {
    shell,
    bridge,
    host: { log: (l) => logged.push(l) },
    windowApi: { win: async (a) => shown.push(a) },
  });
  return { win, notes, open, destroy, click: (key) => listeners['notify-click']({ key }), shown, logged };
}

const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

test('100 notifications over 20 keys: at most four windows, never overlapping', async () => {
  const { win, notes, open } = install(null);
  for (let i = 0; i < 100; i++) new win.Notification(`t${i}`, { body: 'b', tag: `k${i % 20}` });
  await notes.idle();
  await settle();
  assert.ok(open.size <= 4, `${open.size} windows`);
  assert.equal(open.size, 4);
  const rects = [...open.values()];
  for (let i = 0; i < rects.length; i++) for (let j = i + 1; j < rects.length; j++) assert.ok(!overlap(rects[i], rects[j]));
  assert.deepEqual(notes.entries.map((e) => e.key), ['k16', 'k17', 'k18', 'k19']);
});

test('replacement by key, a freed slot reused, and clicks routed to the newest of a key', async () => {
  const { win, notes, open, destroy, click, shown } = install(null);
  const a = new win.Notification('a', { tag: 'x' });
  const b = new win.Notification('b', { tag: 'x' });
  await notes.idle();
  assert.deepEqual([...open.keys()], ['notify-2'], 'the first window of a key closes');
  const seen = [];
  a.onclick = () => seen.push('a');
  b.onclick = (e) => seen.push(e.target === b ? 'b' : '?');
  click('x');
  assert.deepEqual(seen, ['b']);
  click('gone');
  await settle();
  assert.deepEqual(shown, ['show'], 'a click for a key no longer listed shows the main window');

  new win.Notification('c', { tag: 'y' });
  new win.Notification('d');
  await notes.idle();
  assert.deepEqual(notes.entries.map((e) => [e.key, e.slot]), [['x', 0], ['y', 1], ['d', 2]]);
  assert.equal(await win.Notification.requestPermission(), 'granted');
  // The oldest closes by its own timer; the next takes the bottom slot.
  destroy('notify-2');
  new win.Notification('e', { tag: 'z' });
  await notes.idle();
  assert.deepEqual(notes.entries.map((e) => [e.key, e.slot]), [['y', 1], ['d', 2], ['z', 0]]);
  const vars = JSON.parse(decodeURIComponent(open.get('notify-5').url.split('#')[1])).vars;
  assert.equal(vars['--acc2'], '--acc2-value', 'theme colours are read and trimmed');
});

test('a failing window creation is logged and leaves nothing listed', async () => {
  const { shell } = fakeShell(null);
  shell.createWindow = async () => {
    throw 'not allowed';
  };
  const logged = [];
  const win = { document: { body: {} } };
  const notes = installNotifyWindows(win, { shell, bridge: { on: () => {} }, host: { log: (l) => logged.push(l) } });
  new win.Notification('t', { body: 'b' });
  await notes.idle();
  await settle();
  assert.deepEqual(logged, ['уведомление: not allowed']);
  assert.deepEqual(notes.entries, []);
});
