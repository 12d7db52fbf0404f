// The tray icon as a StatusNotifierItem, against a stand-in watcher on the private session bus:
// what the panel reads, the clicks it reports and the menu it draws.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { Shell, Watcher, busCall, busNameOwned, waitFor, x } from './harness.mjs';

const ITEM = 'org.kde.StatusNotifierItem';
const isVisible = 'return await window.__TOLVA_SHELL__.window.isVisible();';
const hide = 'await window.__TOLVA_SHELL__.window.hide(); return null;';

async function hidden(shell) {
  await shell.js(hide);
  await waitFor('hidden', async () => !(await shell.js(isVisible)));
}

// The menu's items as the panel gets them: [{id, label}] in order.
async function menuItems(name) {
  const layout = await busCall(name, '/MenuBar', 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]');
  return [...layout.matchAll(/<\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map((m) => ({ id: m[1], label: m[2] }));
}

async function popupMenus(pid) {
  let ids = [];
  try {
    ids = (await x('xdotool', 'search', '--onlyvisible', '--pid', String(pid))).split('\n').filter(Boolean);
  } catch {
    return [];
  }
  const menus = [];
  for (const id of ids) {
    const type = await x('xprop', '-id', id, '_NET_WM_WINDOW_TYPE').catch(() => '');
    if (type.includes('_NET_WM_WINDOW_TYPE_POPUP_MENU')) menus.push(id);
  }
  return menus;
}

describe('the tray icon on a panel that hosts StatusNotifierItems', () => {
  let watcher;
  let shell;
  let name;
  const item = (method, ...args) => busCall(name, '/StatusNotifierItem', `${ITEM}.${method}`, ...args);
  const prop = (p) => busCall(name, '/StatusNotifierItem', 'org.freedesktop.DBus.Properties.Get', ITEM, p);

  before(async () => {
    watcher = new Watcher();
    await watcher.ready();
    shell = new Shell();
    await shell.loaded();
    name = (await watcher.message((m) => 'registered' in m)).registered;
  });
  after(async () => {
    await shell.stop();
    await watcher.stop();
  });

  test('registers with the watcher under a bus name of its own', () => {
    assert.equal(name, `${ITEM}-${shell.pid}-1`);
  });

  test('tells the panel its id, title, category, tooltip "Tolva", icon and menu', async () => {
    assert.equal(await prop('Id'), "(<'ombrel'>,)");
    assert.equal(await prop('Title'), "(<'Tolva'>,)");
    assert.equal(await prop('Category'), "(<'Communications'>,)");
    assert.equal(await prop('Status'), "(<'Active'>,)");
    assert.equal(await prop('ToolTip'), "(<('', @a(iiay) [], 'Tolva', '')>,)");
    assert.equal(await prop('ItemIsMenu'), '(<false>,)');
    assert.equal(await prop('Menu'), "(<objectpath '/MenuBar'>,)");
    assert.match(await prop('IconName'), /^\(<'\/.+\/tray-icon\.png'>,\)$/);
    assert.match(await prop('IconPixmap'), /^\(<\[\(128, 128, \[byte 0x/);
  });

  test('a left click (Activate) shows a hidden window and leaves a shown one shown', async () => {
    await hidden(shell);
    await item('Activate', '0', '0');
    await waitFor('shown by the click', () => shell.js(isVisible));
    await item('Activate', '0', '0');
    assert.equal(await shell.js(isVisible), true);
  });

  test('a middle click (SecondaryActivate) leaves a hidden window hidden', async () => {
    await hidden(shell);
    // The reply comes after the handler ran on the main thread, and the page's question after it.
    assert.equal(await item('SecondaryActivate', '0', '0'), '()');
    assert.equal(await shell.js(isVisible), false);
    await item('Activate', '0', '0');
    await waitFor('shown again', () => shell.js(isVisible));
  });

  test('the menu holds "Открыть Tolva" and then "Выйти"', async () => {
    assert.deepEqual(
      (await menuItems(name)).map((i) => i.label),
      ['Открыть Tolva', 'Выйти'],
    );
  });

  test('"Открыть Tolva" in the menu shows a hidden window', async () => {
    const [open] = await menuItems(name);
    await hidden(shell);
    await busCall(name, '/MenuBar', 'com.canonical.dbusmenu.Event', open.id, 'clicked', '<0>', '0');
    await waitFor('shown by the menu', () => shell.js(isVisible));
  });

  test('a right click (ContextMenu) opens the menu', async () => {
    assert.deepEqual(await popupMenus(shell.pid), []);
    await item('ContextMenu', '100', '100');
    await waitFor('the menu open', async () => (await popupMenus(shell.pid)).length === 1);
    await x('xdotool', 'key', 'Escape');
    await waitFor('the menu closed', async () => (await popupMenus(shell.pid)).length === 0);
  });

  test('registers again when the panel starts again', async () => {
    await watcher.stop();
    watcher = new Watcher();
    const again = await watcher.message((m) => 'registered' in m);
    assert.equal(again.registered, name);
  });

  test('"Выйти" in the menu ends the process with 0', async () => {
    const quit = (await menuItems(name)).find((i) => i.label === 'Выйти');
    await busCall(name, '/MenuBar', 'com.canonical.dbusmenu.Event', quit.id, 'clicked', '<0>', '0');
    assert.deepEqual(await shell.exited, { code: 0, signal: null });
  });
});

describe('the tray icon where the panel cannot show it', () => {
  test('a watcher without a host gets no item, and the shell runs on', async () => {
    const watcher = new Watcher('--no-host');
    const shell = new Shell();
    try {
      await watcher.ready();
      await shell.loaded();
      // The tray is set up before the first page load is reported.
      assert.equal(await busNameOwned(`${ITEM}-${shell.pid}-1`), false);
      assert.equal(watcher.lines.some((m) => 'registered' in m), false);
      assert.equal(await shell.js(isVisible), true);
    } finally {
      await shell.stop();
      await watcher.stop();
    }
  });

  test('a refused registration gives the bus name back, and the shell runs on', async () => {
    const watcher = new Watcher('--refuse');
    const shell = new Shell();
    try {
      await watcher.ready();
      await shell.loaded();
      const refused = await watcher.message((m) => 'refused' in m);
      assert.equal(refused.refused, `${ITEM}-${shell.pid}-1`);
      await waitFor('the name given back', async () => !(await busNameOwned(refused.refused)));
      assert.equal(await shell.js(isVisible), true);
    } finally {
      await shell.stop();
      await watcher.stop();
    }
  });
});
