import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createHostBridge, devBridgeUrl, DevBridge, NativeBridge, NoShellBridge, NO_SHELL_TEXT, DEV_BRIDGE_BUILD, showNoShellError,
  DEV_BRIDGE_CLOSED_TEXT,
} from '../../src/bridge/host_bridge.js';
import { NativeError } from '../../src/bridge/native.js';

class FakeSocket {
  static last = null;
  constructor(url) {
    this.url = url;
    this.sent = [];
    this.handlers = { open: [], message: [], close: [] };
    this.readyState = 0;
    FakeSocket.last = this;
  }
  addEventListener(type, handler) {
    this.handlers[type]?.push(handler);
  }
  send(text) {
    this.sent.push(JSON.parse(text));
  }
  open() {
    this.readyState = 1;
    for (const h of this.handlers.open) h();
  }
  // The page or the browser began to close the socket; its close event comes later.
  closing() {
    this.readyState = 2;
  }
  shut() {
    this.readyState = 3;
    for (const h of this.handlers.close) h();
  }
  message(data) {
    for (const h of this.handlers.message) h({ data: typeof data === 'string' ? data : JSON.stringify(data) });
  }
}

const tick = () => new Promise((r) => setImmediate(r));

test('development form: requests wait for the socket, ids count from 1, replies settle by id', async () => {
  const bridge = new DevBridge('ws://x', FakeSocket);
  const socket = FakeSocket.last;
  const a = bridge.call('fs_read_text', { rel: 'a' });
  const b = bridge.call('fs_list_accounts');
  await tick();
  assert.equal(socket.sent.length, 0, 'nothing is sent before the socket opens');
  socket.open();
  await tick();
  assert.deepEqual(socket.sent, [
    { id: 1, cmd: 'fs_read_text', args: { rel: 'a' } },
    { id: 2, cmd: 'fs_list_accounts', args: {} },
  ]);
  socket.message({ id: 99, result: 'stray' });
  socket.message({ id: 2, result: null });
  socket.message({ id: 1, error: '' });
  assert.equal(await b, null);
  await assert.rejects(a, (e) => e instanceof NativeError && e.message === '');
  const c = bridge.call('fs_remove', { rel: 'x' });
  await tick();
  socket.message({ id: 3, error: 'bad_path' });
  await assert.rejects(c, (e) => e instanceof NativeError && e.message === 'bad_path');
});

test('development form: events reach every listener in order; bad messages break only themselves', async () => {
  const bridge = new DevBridge('ws://x', FakeSocket);
  const socket = FakeSocket.last;
  const seen = [];
  bridge.on('net-data', (p) => seen.push(['first', p]));
  bridge.on('net-data', (p) => seen.push(['second', p]));
  bridge.on('net-close', (p) => seen.push(['close', p]));
  socket.open();
  const pending = bridge.call('app_device');
  await tick();
  socket.message('{not json');
  socket.message('7');
  socket.message({ event: 'net-data', payload: { id: 4, d: 'YQ==' }, id: 1 });
  socket.message({ event: 'net-close', payload: 4 });
  socket.message({ id: 1, result: { os: 'Linux', name: 'h' } });
  assert.deepEqual(seen, [
    ['first', { id: 4, d: 'YQ==' }],
    ['second', { id: 4, d: 'YQ==' }],
    ['close', 4],
  ]);
  assert.deepEqual(await pending, { os: 'Linux', name: 'h' }, 'an event carrying an id settles no call');
});

const closedError = (e) => e instanceof NativeError && e.message === DEV_BRIDGE_CLOSED_TEXT;

test('development form: a call once the socket is closing or closed fails at once, sending nothing', async () => {
  const cases = [
    ['closed after it opened', (s) => { s.open(); s.shut(); }],
    ['closing', (s) => { s.open(); s.closing(); }],
    ['refused before it opened', (s) => s.shut()],
  ];
  for (const [name, end] of cases) {
    const bridge = new DevBridge('ws://x', FakeSocket);
    const socket = FakeSocket.last;
    end(socket);
    await assert.rejects(bridge.call('app_platform'), closedError, name);
    assert.deepEqual(socket.sent, [], name);
  }
});

test('development form: calls pending or waiting for the socket fail when it closes', async () => {
  const refused = new DevBridge('ws://x', FakeSocket);
  const waiting = refused.call('app_platform');
  await tick();
  FakeSocket.last.shut();
  await assert.rejects(waiting, closedError, 'a call waiting for the socket to open');

  const bridge = new DevBridge('ws://x', FakeSocket);
  const socket = FakeSocket.last;
  socket.open();
  const a = bridge.call('fs_read_text', { rel: 'a' });
  const b = bridge.call('app_device');
  await tick();
  assert.equal(socket.sent.length, 2);
  socket.message({ id: 2, result: 'answered' });
  socket.shut();
  await assert.rejects(a, closedError);
  assert.equal(await b, 'answered', 'an answered call keeps its answer');
  socket.message({ id: 1, result: 'late' });
  await assert.rejects(bridge.call('app_device'), closedError);
});

test('native form: the shell invokes and listens; failures carry the bare error text', async () => {
  const invoked = [];
  const listeners = {};
  const shell = {
    invoke: (cmd, args) => {
      invoked.push([cmd, args]);
      return cmd === 'fs_remove' ? Promise.reject('bad_path') : Promise.resolve(42);
    },
    listen: (event, handler) => {
      listeners[event] = handler;
      return Promise.resolve(() => {});
    },
  };
  const bridge = createHostBridge(shell);
  assert.ok(bridge instanceof NativeBridge);
  assert.equal(await bridge.call('app_device'), 42);
  await assert.rejects(bridge.call('fs_remove', { rel: '' }), (e) => e instanceof NativeError && e.message === 'bad_path');
  assert.deepEqual(invoked, [['app_device', {}], ['fs_remove', { rel: '' }]]);
  const got = [];
  bridge.on('close-requested', (p) => got.push(p));
  listeners['close-requested']({ event: 'close-requested', payload: null });
  assert.deepEqual(got, [null]);
});

test('a packaged build without the shell never opens the development socket', async () => {
  assert.equal(DEV_BRIDGE_BUILD, false);
  class Forbidden {
    constructor() {
      throw new Error('socket opened');
    }
  }
  const bridge = createHostBridge(null, { WebSocketImpl: Forbidden });
  assert.ok(bridge instanceof NoShellBridge);
  await assert.rejects(bridge.call('fs_read_text', { rel: 'ombrel10.log' }), (e) => e instanceof NativeError && e.message === NO_SHELL_TEXT);
  assert.equal(devBridgeUrl(), 'ws://127.0.0.1:8787', 'the development address without an override');
});

test('the missing-shell error is shown on the page once', () => {
  const appended = [];
  const doc = {
    body: { append: (el) => appended.push(el) },
    getElementById: (id) => appended.find((el) => el.id === id) ?? null,
    createElement: () => ({ style: {}, setAttribute() {} }),
  };
  showNoShellError(doc);
  showNoShellError(doc);
  assert.equal(appended.length, 1);
  assert.equal(appended[0].textContent, NO_SHELL_TEXT);
});

test('every form refuses with a NativeError whose message is the native text', async () => {
  const shellRefusing = (reason) => ({ invoke: () => Promise.reject(reason), listen: async () => () => {} });
  const cases = [
    ['shell text', new NativeBridge(shellRefusing('bad_path')), 'bad_path'],
    ['shell channel error', new NativeBridge(shellRefusing(new TypeError('channel gone'))), 'channel gone'],
    ['no shell', new NoShellBridge(), NO_SHELL_TEXT],
  ];
  for (const [name, bridge, text] of cases) {
    await assert.rejects(bridge.call('fs_remove', { rel: 'x' }), (e) => e instanceof NativeError && e.message === text, name);
  }
});

test('on() gives an off function in every form; off stops only its own listener', async () => {
  // Native form: the shell's own off arrives later; an off called before that still takes.
  const handlers = new Set();
  let releaseListen;
  const listened = new Promise((r) => (releaseListen = r));
  const shell = {
    invoke: async () => null,
    listen: async (event, handler) => {
      handlers.add(handler);
      await listened;
      return () => handlers.delete(handler);
    },
  };
  const native = new NativeBridge(shell);
  const got = [];
  const offEarly = native.on('net-close', (p) => got.push(['early', p]));
  native.on('net-close', (p) => got.push(['kept', p]));
  offEarly();
  releaseListen();
  await tick();
  for (const h of handlers) h({ event: 'net-close', payload: 1 });
  assert.deepEqual(got, [['kept', 1]]);

  // Development form: the same callback twice is two listeners, removed one at a time.
  const dev = new DevBridge('ws://x', FakeSocket);
  const socket = FakeSocket.last;
  const seen = [];
  const cb = (p) => seen.push(p);
  const offFirst = dev.on('net-data', cb);
  dev.on('net-data', cb);
  const offSelf = dev.on('net-data', () => {
    seen.push('self');
    offSelf();
  });
  socket.message({ event: 'net-data', payload: 'a' });
  offFirst();
  offFirst();
  socket.message({ event: 'net-data', payload: 'b' });
  assert.deepEqual(seen, ['a', 'a', 'self', 'b']);

  assert.equal(typeof new NoShellBridge().on('net-data', cb), 'function');
});
