import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { FramedConnection } from '../../src/core/framed_connection.js';
import { encodeFrame } from '../../src/core/frame.js';
import { concatBytes, utf8Decode } from '../../src/core/bytes.js';
import { FakeConnection } from '../support/fakes.js';
import { Connection } from '../../src/bridge/platform.js';
import { NativeError } from '../../src/bridge/native.js';

test('pushes taken by the hook never take the place of replies', async () => {
  const conn = new FakeConnection();
  const fc = new FramedConnection(conn);
  const seen = [];
  fc.onFrame = (m) => {
    seen.push(m);
    return m.t === 'msg';
  };
  const reply = fc.recv();
  conn.deliver(concatBytes(encodeFrame({ t: 'msg', n: 1 }), encodeFrame({ t: 'ok', n: 2 }), encodeFrame({ t: 'msg', n: 3 })));
  assert.deepEqual(await reply, { t: 'ok', n: 2 });
  assert.deepEqual(seen.map((m) => m.n), [1, 2, 3]);
  fc.onFrame = () => false;
  conn.deliver(encodeFrame({ t: 'late' }));
  conn.deliver(encodeFrame({ t: 'later' }));
  assert.deepEqual(fc.stale(), [{ t: 'late' }, { t: 'later' }], 'late replies can be thrown away');
  assert.deepEqual(fc.stale(), []);
});

test('send writes one encoded frame and passes a write failure on', async () => {
  const conn = new FakeConnection();
  const fc = new FramedConnection(conn);
  await fc.send({ t: 'ping' });
  assert.equal(utf8Decode(conn.written[0].subarray(4)), '{"t":"ping"}');
  conn.failWrites = 'closed';
  await assert.rejects(fc.send({ t: 'ping' }), (e) => e instanceof NativeError && e.message === 'closed');
});

test('the end of the connection answers a waiting recv with "disconnected", behind queued replies', async () => {
  const conn = new FakeConnection();
  const fc = new FramedConnection(conn);
  conn.deliver(encodeFrame({ t: 'ok' }));
  conn.end();
  assert.equal(fc.closed, true);
  assert.deepEqual(await fc.recv(), { t: 'ok' });
  assert.deepEqual(await fc.recv(), { t: 'error', code: 'disconnected' });
});

test('an oversized or undecodable frame closes the connection and delivers nothing of its chunk', async () => {
  const bad = [
    new Uint8Array([0, 0x10, 0, 1]),
    concatBytes(encodeFrame({ t: 'first' }), new Uint8Array([0, 0, 0, 2, 0xc3, 0x28])),
    concatBytes(encodeFrame({ t: 'first' }), new Uint8Array([0, 0, 0, 1, 0x7b])),
  ];
  for (const chunk of bad) {
    const conn = new FakeConnection();
    const fc = new FramedConnection(conn);
    conn.deliver(chunk);
    assert.equal(conn.closeCalls, 1);
    assert.equal(fc.closed, false, 'closed is set only when the end is reported');
    conn.deliver(encodeFrame({ t: 'after' }));
    assert.equal(conn.closeCalls, 1);
    conn.end();
    assert.deepEqual(await fc.recv(), { t: 'error', code: 'disconnected' });
  }
});

test('recv times out with "timeout" after 15 s by default', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const fc = new FramedConnection(new FakeConnection());
    const r = assert.rejects(fc.recv(), { message: 'timeout' });
    mock.timers.tick(14_999);
    const other = fc.recv(1);
    mock.timers.tick(1);
    await r;
    await assert.rejects(other, { message: 'timeout' });
  } finally {
    mock.timers.reset();
  }
});

test('bytes and a close held back by the connection since it opened arrive at construction', async () => {
  const bridge = { call: async () => null };
  const conn = new Connection(bridge, 1, null);
  const frame = encodeFrame({ t: 'hello' });
  conn.received(frame.subarray(0, 3));
  conn.received(frame.subarray(3));
  conn.ended();
  const fc = new FramedConnection(conn);
  assert.equal(fc.closed, true);
  assert.deepEqual(fc.stale(), [{ t: 'hello' }, { t: 'error', code: 'disconnected' }]);
});

test('close sets closed and closes the connection once', () => {
  const conn = new FakeConnection();
  const fc = new FramedConnection(conn);
  fc.close();
  assert.equal(fc.closed, true);
  assert.equal(conn.closeCalls, 1);
});

test('a push hook that throws loses only its own frame; the rest of the chunk arrives', async (t) => {
  const conn = new FakeConnection();
  const fc = new FramedConnection(conn);
  const seen = [];
  const broken = new Error('hook bug');
  fc.onFrame = (m) => {
    seen.push(m.n);
    if (m.n === 2) throw broken;
    return m.t === 'msg';
  };
  const reported = [];
  const later = t.mock.method(globalThis, 'queueMicrotask', (f) => reported.push(f));
  conn.deliver(concatBytes(...[
    { t: 'msg', n: 1 }, { t: 'msg', n: 2 }, { t: 'ok', n: 3 }, { t: 'msg', n: 4 }, { t: 'ok', n: 5 },
  ].map(encodeFrame)));
  later.mock.restore();
  assert.deepEqual(seen, [1, 2, 3, 4, 5]);
  assert.deepEqual(await fc.recv(), { t: 'ok', n: 3 }, 'the failed push is not taken for a reply');
  assert.deepEqual(await fc.recv(), { t: 'ok', n: 5 });
  assert.equal(reported.length, 1);
  assert.throws(reported[0], (e) => e === broken, 'the failure is still reported');
  assert.equal(conn.closeCalls, 0, 'the connection stays open');
  conn.deliver(encodeFrame({ t: 'ok', n: 6 }));
  assert.deepEqual(await fc.recv(), { t: 'ok', n: 6 });
});

test('a batch of frames goes out in one write, in order', async () => {
  const conn = new FakeConnection();
  const fc = new FramedConnection(conn);
  const batch = [0, 1, 2].map((idx) => ({ t: 'blob_chunk', id: 'b', idx, d: 'AAAA' }));
  await fc.sendMany(batch);
  assert.equal(conn.written.length, 1);
  assert.deepEqual(conn.written[0], concatBytes(...batch.map(encodeFrame)));
});
