import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Platform, routeNetEvents } from '../../src/bridge/platform.js';
import { Host } from '../../src/bridge/host.js';
import { b64encode, utf8Encode } from '../../src/core/bytes.js';
import { FakeBridge } from '../support/fakes.js';
import { FramedConnection } from '../../src/core/framed_connection.js';
import { encodeFrame } from '../../src/core/frame.js';
import { NativeError } from '../../src/bridge/native.js';

function setup(handlers = {}) {
  let next = 0;
  const bridge = new FakeBridge({
    net_connect: ({ tls }) => ({ id: ++next, cert: tls ? b64encode(new Uint8Array([1, 2, 3])) : null }),
    net_write: () => null,
    net_close: () => {
      throw 'never fails towards the caller';
    },
    ...handlers,
  });
  const routes = routeNetEvents(bridge);
  return { bridge, routes, platform: new Platform(bridge, routes) };
}

const data = (id, text) => ({ id, d: b64encode(utf8Encode(text)) });
const text = (bytes) => new TextDecoder().decode(bytes);

test('chunks that arrive before onData are handed over in order, then flow directly', async () => {
  const { bridge, platform } = setup();
  const conn = await platform.net.connect('example.org', 7777, true);
  bridge.emit('net-data', data(1, 'a'));
  bridge.emit('net-data', data(1, 'b'));
  const got = [];
  conn.onData((bytes) => got.push(text(bytes)));
  assert.deepEqual(got, ['a', 'b']);
  bridge.emit('net-data', data(1, 'c'));
  assert.deepEqual(got, ['a', 'b', 'c']);
  assert.deepEqual(bridge.calls[0], ['net_connect', { host: 'example.org', port: 7777, tls: true }]);
});

test('a close before onClose is not missed; the routes go with it', async () => {
  const { bridge, routes, platform } = setup();
  const conn = await platform.net.connect('h', 1, false);
  bridge.emit('net-close', 1);
  assert.equal(routes.data.size + routes.close.size, 0);
  let closed = 0;
  conn.onClose(() => closed++);
  assert.equal(closed, 1);
  const got = [];
  conn.onData((b) => got.push(b));
  bridge.emit('net-data', data(1, 'late'));
  assert.deepEqual(got, [], 'data after the end is dropped');
});

test('events for unknown ids and for a connection still opening are dropped', async () => {
  let answer;
  const { bridge, platform } = setup({ net_connect: () => new Promise((r) => (answer = r)) });
  const opening = platform.net.connect('h', 1, false);
  bridge.emit('net-data', data(5, 'early'));
  bridge.emit('net-close', 5);
  bridge.emit('net-data', data(77, 'nobody'));
  answer({ id: 5, cert: null });
  const conn = await opening;
  const got = [];
  conn.onData((b) => got.push(b));
  let closed = false;
  conn.onClose(() => (closed = true));
  assert.deepEqual(got, []);
  assert.equal(closed, false);
});

test('write sends base64; close ignores failures; peerCert decodes or gives null', async () => {
  const { bridge, platform } = setup();
  const tlsConn = await platform.net.connect('h', 1, true);
  const plain = await platform.net.connect('h', 1, false);
  assert.equal(await tlsConn.write(new Uint8Array([0xff, 0])), null);
  assert.deepEqual(bridge.calls.at(-1), ['net_write', { id: 1, d: '/wA=' }]);
  assert.equal(plain.close(), undefined);
  assert.deepEqual(bridge.calls.at(-1), ['net_close', { id: 2 }]);
  assert.deepEqual(tlsConn.peerCert(), new Uint8Array([1, 2, 3]));
  assert.equal(plain.peerCert(), null);
  await new Promise((r) => setImmediate(r));
});

test('a write to a connection that ended early fails with the native text', async () => {
  const { platform } = setup({ net_write: () => Promise.reject('closed') });
  const conn = await platform.net.connect('h', 1, false);
  await assert.rejects(conn.write(new Uint8Array([1])), (e) => e instanceof NativeError && e.message === 'closed');
});

test('Host and Platform map one to one onto the native commands', async () => {
  const files = { 'a.txt': 'hello', 'b.bin': b64encode(new Uint8Array([7, 8])) };
  const answers = {
    fs_read_text: ({ rel }) => files[rel] ?? null,
    fs_read_bytes: ({ rel }) => files[rel] ?? null,
    fs_read_range: ({ rel }) => files[rel] ?? null,
    protect: ({ d }) => d,
    unprotect: () => 'AQI=',
  };
  const bridge = new FakeBridge(new Proxy(answers, { get: (t, k) => t[k] ?? (() => null) }));
  const platform = new Platform(bridge, routeNetEvents(bridge));
  const host = new Host(bridge, platform, { log() {} });
  const cases = [
    [() => host.readText('a.txt'), 'hello', ['fs_read_text', { rel: 'a.txt' }]],
    [() => host.readText('none'), null, ['fs_read_text', { rel: 'none' }]],
    [() => host.writeText('a', 'x'), null, ['fs_write_text', { rel: 'a', text: 'x' }]],
    [() => host.readBytes('b.bin'), new Uint8Array([7, 8]), ['fs_read_bytes', { rel: 'b.bin' }]],
    [() => host.readBytes('none'), null, ['fs_read_bytes', { rel: 'none' }]],
    [() => host.writeBytes('b', new Uint8Array([1])), null, ['fs_write_bytes', { rel: 'b', d: 'AQ==' }]],
    [() => host.appendBytes('p', new Uint8Array([1])), null, ['fs_append_bytes', { rel: 'p', d: 'AQ==' }]],
    [() => host.readRange('b.bin', 4, 2), new Uint8Array([7, 8]), ['fs_read_range', { rel: 'b.bin', offset: 4, len: 2 }]],
    [() => host.readRange('none', 0, 2), null, ['fs_read_range', { rel: 'none', offset: 0, len: 2 }]],
    [() => host.remove('a'), null, ['fs_remove', { rel: 'a' }]],
    [() => host.rename('a', 'b'), null, ['fs_rename', { from: 'a', to: 'b' }]],
    [() => host.list('acc'), null, ['fs_list', { rel: 'acc' }]],
    [() => host.listAccounts(), null, ['fs_list_accounts', {}]],
    [() => host.protect(new Uint8Array([9])), new Uint8Array([9]), ['protect', { d: 'CQ==' }]],
    [() => host.unprotect(new Uint8Array([9])), new Uint8Array([1, 2]), ['unprotect', { d: 'CQ==' }]],
    [() => host.updWrite('10.47', true, new Uint8Array([1])), null, ['upd_write', { version: '10.47', first: true, d: 'AQ==' }]],
    [
      () => host.updRun({ version: '10.47', size: 3, sha: 'ab', ch: '', sig: 'c2ln' }),
      null,
      ['upd_run', { version: '10.47', size: 3, sha: 'ab', ch: '', sig: 'c2ln' }],
    ],
    [() => host.updDiscard('10.47'), null, ['upd_discard', { version: '10.47' }]],
    [() => host.device(), null, ['app_device', {}]],
    [() => host.openUrl('https://x'), null, ['open_url', { url: 'https://x' }]],
    [() => platform.storage.read('a.txt'), 'hello', ['fs_read_text', { rel: 'a.txt' }]],
    [() => platform.storage.write('a', 'y'), null, ['fs_write_text', { rel: 'a', text: 'y' }]],
    [() => platform.blobs.read('none'), null, ['fs_read_bytes', { rel: 'none' }]],
    [() => platform.blobs.write('c', new Uint8Array([2])), null, ['fs_write_bytes', { rel: 'c', d: 'Ag==' }]],
    [() => platform.blobs.append('c.part', new Uint8Array([2])), null, ['fs_append_bytes', { rel: 'c.part', d: 'Ag==' }]],
    [() => platform.blobs.readRange('b.bin', 0, 9), new Uint8Array([7, 8]), ['fs_read_range', { rel: 'b.bin', offset: 0, len: 9 }]],
    [() => platform.blobs.readRange('none', 0, 9), null, ['fs_read_range', { rel: 'none', offset: 0, len: 9 }]],
    [() => platform.blobs.rename('c.part', 'c'), null, ['fs_rename', { from: 'c.part', to: 'c' }]],
    [() => platform.blobs.remove('c'), null, ['fs_remove', { rel: 'c' }]],
  ];
  for (const [run, want, call] of cases) {
    assert.deepEqual(await run(), want, call[0]);
    assert.deepEqual(bridge.calls.at(-1), call);
  }
  assert.equal(host.platform, platform);
  assert.equal(platform.join('acc', '', 'files', 'x'), 'acc/files/x');
});

test('a command failure reaches the caller unchanged', async () => {
  const bridge = new FakeBridge({ fs_write_text: () => Promise.reject('Permission denied (os error 13)') });
  const host = new Host(bridge, null, { log() {} });
  await assert.rejects(host.writeText('a', 'b'), (e) => e instanceof NativeError && e.message === 'Permission denied (os error 13)');
});

test('an undecodable "net-data" payload ends its connection with an error instead of skipping bytes', async () => {
  for (const [name, bad] of [['not base64', '***'], ['not text', 42], ['missing', undefined]]) {
    const { bridge, routes, platform } = setup({ net_close: () => null });
    const conn = await platform.net.connect('h', 1, false);
    const other = await platform.net.connect('h', 1, false);
    const fc = new FramedConnection(conn);
    const got = [];
    other.onData((b) => got.push(text(b)));
    const frame = b64encode(encodeFrame({ t: 'ok', n: 1 }));
    bridge.emit('net-data', { id: 1, d: frame });
    bridge.emit('net-data', { id: 1, d: bad });
    assert.deepEqual(bridge.calls.at(-1), ['net_close', { id: 1 }], name);
    assert.equal(conn.closed, true, name);
    assert.equal(conn.error.message, 'неверный base64', name);
    assert.deepEqual(await fc.recv(), { t: 'ok', n: 1 }, `${name}: what came before is kept`);
    assert.deepEqual(await fc.recv(), { t: 'error', code: 'disconnected' }, name);
    bridge.emit('net-data', { id: 1, d: frame });
    bridge.emit('net-close', 1);
    assert.deepEqual(fc.stale(), [], `${name}: one end only, and nothing after it`);
    const late = [];
    conn.onClose((e) => late.push(e));
    assert.deepEqual(late, [conn.error], `${name}: a late close callback gets the error too`);
    bridge.emit('net-data', data(2, 'still here'));
    assert.deepEqual(got, ['still here'], `${name}: other connections go on`);
    assert.deepEqual([...routes.data.keys()], [2]);
  }
});
