import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from '../../src/app/startup.js';
import { NativeBridge, NoShellBridge, NO_SHELL_TEXT } from '../../src/bridge/host_bridge.js';
import { FakeElement, fakeShell, fakeWindow } from '../support/fake_page.js';
import { NativeError } from '../../src/bridge/native.js';

const settle = () => new Promise((r) => setImmediate(r));

function inShell(extra) {
  const s = fakeShell(extra);
  const win = fakeWindow({ __TOLVA_SHELL__: s.shell });
  const app = startApp(win, {});
  return { ...s, win, app, api: win.pywebview.api };
}

test('inside the shell: window actions run in order and follow the tray flag', async () => {
  const { api, ops, invoked } = inShell();
  const cases = [
    [true, 'min', ['minimize'], []],
    [true, 'max', ['toggleMaximize'], []],
    [true, 'show', ['show', 'unminimize', 'setFocus'], []],
    [true, 'tray', ['hide'], []],
    [true, 'close', ['hide'], []],
    [false, 'tray', ['minimize'], []],
    [false, 'close', [], ['app_quit']],
    [true, 'quit', [], ['app_quit']],
    [true, 'dance', [], []],
  ];
  for (const [tray, action, wantOps, wantCmds] of cases) {
    assert.equal(await api.set_tray(tray), true);
    assert.equal(await api.close_ready(), tray);
    ops.length = 0;
    invoked.length = 0;
    assert.equal(await api.win(action), undefined);
    assert.deepEqual(ops, wantOps, `${action} with tray ${tray}`);
    assert.deepEqual(invoked.map(([c]) => c), wantCmds, `${action} with tray ${tray}`);
  }
  assert.equal(await api.zoom(1.25), true);
  assert.deepEqual(ops.at(-1), ['setZoom', 1.25]);
});

test('a failing step rejects and skips the rest of the action', async () => {
  const { api, ops } = inShell({ fail: { unminimize: 'not allowed' } });
  await assert.rejects(api.win('show'), (e) => e instanceof NativeError && e.message === 'not allowed');
  assert.deepEqual(ops, ['show', 'unminimize']);
});

test('outside the shell the shim answers without effect', async () => {
  const win = fakeWindow();
  const app = startApp(win, {});
  const api = win.pywebview.api;
  assert.equal(await api.zoom(1.25), false);
  assert.equal(await api.set_tray(true), false);
  assert.equal(await api.close_ready(), false, 'even with the tray flag on');
  assert.equal(await api.tray_notify('a', 'b'), false);
  assert.equal(await api.win('quit'), undefined);
  assert.ok(app.bridge instanceof NoShellBridge);
  assert.equal(win.document.appended[0].textContent, NO_SHELL_TEXT, 'a packaged page outside the shell says so');
  assert.equal(win.__ombrel.canReveal, false);
});

test('"close-requested" goes to the interface dialog when there is one, else closes', async () => {
  const { win, raise, ops, invoked, api } = inShell();
  raise('close-requested', null);
  await settle();
  assert.deepEqual(ops, ['hide'], 'before the dialog exists it behaves like win("close")');
  await api.set_tray(false);
  raise('close-requested', null);
  await settle();
  assert.deepEqual(invoked.map(([c]) => c), ['app_quit']);
  let asked = 0;
  win.ombrelClose = (...args) => {
    asked++;
    assert.equal(args.length, 0);
  };
  ops.length = 0;
  raise('close-requested', null);
  await settle();
  assert.equal(asked, 1);
  assert.deepEqual(ops, []);
});

test('the title bar drags with the primary button and maximises on a double click', async () => {
  const { win, ops } = inShell();
  const bar = new FakeElement('div', { id: 'wbar' });
  const title = new FakeElement('span', { parent: bar });
  const button = new FakeElement('div', { attrs: { 'data-w': 'max' }, parent: bar });
  const inButton = new FakeElement('svg', { parent: new FakeElement('button', { parent: bar }) });
  const link = new FakeElement('a', { parent: bar });
  const input = new FakeElement('input', { parent: bar });
  const outside = new FakeElement('div', { id: 'chat' });
  const cases = [
    [{ target: bar, button: 0, detail: 1 }, ['startDragging']],
    [{ target: title, button: 0, detail: 1 }, ['startDragging']],
    [{ target: title, button: 0, detail: 2 }, ['toggleMaximize']],
    [{ target: title, button: 2, detail: 1 }, []],
    [{ target: button, button: 0, detail: 2 }, []],
    [{ target: inButton, button: 0, detail: 1 }, []],
    [{ target: link, button: 0, detail: 1 }, []],
    [{ target: input, button: 0, detail: 1 }, []],
    [{ target: outside, button: 0, detail: 1 }, []],
  ];
  for (const [event, want] of cases) {
    ops.length = 0;
    win.document.fire('mousedown', event);
    await settle();
    assert.deepEqual(ops, want, JSON.stringify({ ...event, target: event.target.tag }));
  }
});

test("tray_notify goes to the shell's notification service when it has one", async () => {
  for (const answer of [true, false]) {
    const s = fakeShell();
    const shown = [];
    s.shell.notify = async (title, body) => {
      shown.push([title, body]);
      return answer;
    };
    const win = fakeWindow({ __TOLVA_SHELL__: s.shell });
    startApp(win, {});
    assert.equal(await win.pywebview.api.tray_notify('Боб', 12), answer);
    assert.deepEqual(shown, [['Боб', '12']]);
  }
});

test('tray_notify asks for permission and shows nothing when refused', async () => {
  const shown = [];
  for (const [permission, answer, want] of [['granted', null, true], ['default', 'granted', true], ['default', 'denied', false]]) {
    shown.length = 0;
    class N {
      static permission = permission;
      static requestPermission = async () => answer;
      constructor(title, opts) {
        shown.push([title, opts.body]);
      }
    }
    const s = fakeShell();
    const win = fakeWindow({ __TOLVA_SHELL__: s.shell, Notification: N });
    startApp(win, {});
    assert.equal(await win.pywebview.api.tray_notify('Боб', 12), want);
    assert.deepEqual(shown, want ? [['Боб', '12']] : []);
  }
});

test('load order: bridge form, adapters, controller, page API, links, shim, shell hooks, announcement, self-test', async () => {
  const { shell, invoked } = fakeShell();
  shell.invoke = async (cmd, args) => {
    invoked.push([cmd, args]);
    return cmd === 'app_selftest' ? '{"host":"h"}' : null;
  };
  const win = fakeWindow({ __TOLVA_SHELL__: shell });
  const order = [];
  win.addEventListener('pywebviewready', () => order.push('pywebviewready'));
  const app = startApp(win, {
    createController: (host) => {
      order.push(`controller:${typeof host.readText}`);
      return { id: 'ctl' };
    },
    publishPageApi: (pageApi) => {
      order.push(`pageApi:${pageApi.canReveal}`);
      assert.equal(win.pywebview, undefined, 'the shim comes later');
    },
    installLazyLinks: () => order.push('links'),
    installNotifications: () => {
      order.push(`notifications:${Boolean(win.pywebview)}`);
    },
    runSelfTest: (plan) => order.push(`selftest:${plan}`),
  });
  assert.ok(app.bridge instanceof NativeBridge);
  assert.equal(app.controller.id, 'ctl');
  assert.equal(win.__ombrel.canReveal, true);
  win.document.fire('DOMContentLoaded');
  await settle();
  assert.deepEqual(order, [
    'controller:function', 'pageApi:true', 'links', 'notifications:true', 'pywebviewready', 'selftest:{"host":"h"}',
  ]);
  assert.deepEqual(invoked.map(([c]) => c), ['app_selftest']);
});

test('the announcement fires once the document is parsed, also when the module runs late', async () => {
  const win = fakeWindow();
  win.document.readyState = 'complete';
  let fired = 0;
  win.addEventListener('pywebviewready', () => fired++);
  startApp(win, {});
  await settle();
  assert.equal(fired, 1);
});
