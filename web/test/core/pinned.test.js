// Pinned connections and one-shot requests over real loopback TLS, through the node Platform.
import { test, before, after, mock } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { connectPinned, normalizeFingerprint } from '../../src/core/pinned.js';
import { oneShotRequest, requestEmailCode } from '../../src/core/one_shot.js';
import { PinMismatch, ServerError } from '../../src/core/errors.js';
import { encodeFrame, FrameDecoder } from '../../src/core/frame.js';
import { createNodePlatform } from '../support/node_platform.js';
import { makeCert, startTlsServer } from '../support/tls_fixture.js';

let certs;
let other;
let dataDir;

before(() => {
  certs = makeCert();
  other = makeCert();
  dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-pin-'));
});
after(() => fs.rmSync(dataDir, { recursive: true, force: true }));

// A frame server: `answer` maps each received message to the messages to send back.
function frameServer(answer) {
  return startTlsServer(certs, (socket) => {
    const dec = new FrameDecoder();
    socket.on('data', (chunk) => {
      for (const m of dec.push(new Uint8Array(chunk))) {
        const out = answer(m, socket);
        for (const r of out ?? []) socket.write(encodeFrame(r));
      }
    });
  });
}

function openIds(platform) {
  return [...platform.bridge.conns.keys()];
}

test('normalising fingerprints', () => {
  for (const [input, want] of [['AB:CD:ef', 'abcdef'], [' ab cd\tEF\n', 'abcdef'], ['abcdef', 'abcdef']]) {
    assert.equal(normalizeFingerprint(input), want);
  }
});

test('a fingerprint in capitals with colons pins the right certificate; another one fails', async () => {
  const server = await frameServer((m) => [{ t: 'pong', echo: m.n }]);
  const platform = createNodePlatform({ dataDir });
  try {
    const framed = await connectPinned(platform, '127.0.0.1', server.port, certs.fingerprint256);
    assert.match(certs.fingerprint256, /^[0-9A-F]{2}(:[0-9A-F]{2}){31}$/);
    await framed.send({ t: 'ping', n: 7 });
    assert.deepEqual(await framed.recv(5000), { t: 'pong', echo: 7 });
    framed.close();

    await assert.rejects(connectPinned(platform, '127.0.0.1', server.port, other.fingerprint256), (e) => (
      e instanceof PinMismatch && e.name === 'Error' && e.message === 'отпечаток сервера не совпал с ожидаемым'
    ));
    assert.deepEqual(openIds(platform), [], 'no connection is left open');

    const unpinned = await connectPinned(platform, '127.0.0.1', server.port, '');
    unpinned.close();
  } finally {
    await platform.bridge.shutdown();
    await server.close();
  }
});

test('a plain connection has no certificate, so any pin fails', async () => {
  const net = await import('node:net');
  const server = net.createServer((s) => s.on('error', () => {}));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const platform = createNodePlatform({ dataDir });
  const plat = { net: { connect: (h, p) => platform.net.connect(h, p, false) } };
  try {
    await assert.rejects(connectPinned(plat, '127.0.0.1', server.address().port, certs.fingerprint256), PinMismatch);
  } finally {
    await platform.bridge.shutdown();
    await new Promise((r) => server.close(r));
  }
});

test('one-shot: the first message is the result; a server that closes gives "disconnected"', async () => {
  const server = await frameServer((m, socket) => {
    if (m.t === 'quiet') {
      socket.end();
      return [];
    }
    return [{ t: 'first', got: m.t }, { t: 'second' }];
  });
  const platform = createNodePlatform({ dataDir });
  try {
    assert.deepEqual(await oneShotRequest(platform, '127.0.0.1', server.port, certs.fingerprint256, { t: 'hi' }), { t: 'first', got: 'hi' });
    assert.deepEqual(await oneShotRequest(platform, '127.0.0.1', server.port, '', { t: 'quiet' }), { t: 'error', code: 'disconnected' });
    await assert.rejects(oneShotRequest(platform, '127.0.0.1', server.port, other.fingerprint256, { t: 'hi' }), PinMismatch);
    await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(openIds(platform), [], 'every one-shot connection is closed');
  } finally {
    await platform.bridge.shutdown();
    await server.close();
  }
});

test('one-shot: no answer fails with "timeout" after 30 s and closes the connection', async () => {
  const closes = [];
  const platform = {
    net: {
      connect: async () => ({
        onData() {},
        onClose() {},
        peerCert: () => null,
        write: async () => null,
        close: () => closes.push('close'),
      }),
    },
  };
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const pending = assert.rejects(oneShotRequest(platform, 'h', 1, '', { t: 'hi' }), { message: 'timeout' });
    await new Promise((r) => setImmediate(r));
    mock.timers.tick(29_999);
    assert.deepEqual(closes, []);
    mock.timers.tick(1);
    await pending;
    assert.deepEqual(closes, ['close']);
  } finally {
    mock.timers.reset();
  }
});

test('requestEmailCode turns a refusal into ServerError', async () => {
  const replies = { 'a@x': { t: 'code_sent' }, 'b@x': { t: 'error', code: 'bad_email' }, 'c@x': {} };
  const server = await frameServer((m) => [replies[m.email]]);
  const platform = createNodePlatform({ dataDir });
  try {
    assert.equal(await requestEmailCode(platform, '127.0.0.1', server.port, 'a@x', certs.fingerprint256), undefined);
    for (const [email, code] of [['b@x', 'bad_email'], ['c@x', 'unknown']]) {
      await assert.rejects(requestEmailCode(platform, '127.0.0.1', server.port, email, ''), (e) => (
        e instanceof ServerError && e.code === code && e.message === code && e.name === 'ServerError'
      ));
    }
  } finally {
    await platform.bridge.shutdown();
    await server.close();
  }
});
