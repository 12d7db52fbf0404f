// The node Platform keeps the native contract, so engine tests in node see what the page sees.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createNodePlatform, createNodeHost, relPath } from './node_platform.js';
import { makeCert, startTlsServer } from './tls_fixture.js';
import { utf8Encode } from '../../src/core/bytes.js';
import { NativeError } from '../../src/bridge/native.js';

let dataDir;
before(() => {
  dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-np-'));
});
after(() => fs.rmSync(dataDir, { recursive: true, force: true }));

test('the relative-path rule keeps every path inside the data folder', () => {
  for (const bad of ['', 'x'.repeat(401), 'a/../b', './a', '/a', 'C:a', 'a:b', 'name.', 'a/...', '..', '\\a']) {
    assert.throws(() => relPath('/d', bad), { message: 'bad_path' }, JSON.stringify(bad));
  }
  for (const good of ['a/./b', 'a//b', 'a/b/', 'a\\b']) assert.equal(relPath('/d', good), '/d/a/b');
  assert.equal(relPath('/d', 'x'.repeat(400)), `/d/${'x'.repeat(400)}`);
});

test('data-folder files: missing reads give null, writes replace atomically, accounts in byte order', async () => {
  const host = createNodeHost({ dataDir });
  const p = host.platform;
  assert.equal(await p.storage.read('nope.json'), null);
  assert.equal(await host.readBytes('nope.bin'), null);
  await host.writeText('zeta/vault.json', '{}');
  await host.writeText('Zeta/vault.json', '{}');
  await host.writeText('alpha/other.json', '{}');
  assert.deepEqual(fs.readdirSync(path.join(dataDir, 'zeta')), ['vault.json']);
  assert.deepEqual(await host.listAccounts(), ['Zeta', 'zeta']);
  await p.blobs.write('zeta/files/b1', new Uint8Array([0, 255]));
  assert.deepEqual(await p.blobs.read('zeta/files/b1'), new Uint8Array([0, 255]));
  assert.deepEqual(await host.list('zeta/files'), [{ name: 'b1', size: 2, dir: false }]);
  assert.deepEqual(await host.list('missing'), []);
  fs.writeFileSync(path.join(dataDir, 'bad.txt'), Buffer.from([0xc3, 0x28]));
  await assert.rejects(host.readText('bad.txt'), (e) => e instanceof NativeError && e.message === 'stream did not contain valid UTF-8');
  await assert.rejects(host.readText('../x'), (e) => e instanceof NativeError && e.message === 'bad_path');
  assert.equal(await host.remove('bad.txt'), null);
  assert.equal(await host.remove('bad.txt'), null);
});

test('data-folder byte ranges: appends create the file and its folders, ranges stop at the end', async () => {
  const p = createNodeHost({ dataDir }).platform;
  assert.equal(await p.blobs.readRange('acc/files/x', 0, 4), null);
  await p.blobs.append('acc/files/x.part', new Uint8Array([1, 2, 3]));
  await p.blobs.append('acc/files/x.part', new Uint8Array([4]));
  const cases = [[0, 2, [1, 2]], [2, 9, [3, 4]], [4, 1, []], [9, 1, []], [0, 4, [1, 2, 3, 4]]];
  for (const [offset, len, want] of cases) {
    assert.deepEqual(await p.blobs.readRange('acc/files/x.part', offset, len), new Uint8Array(want), `${offset}+${len}`);
  }
  await assert.rejects(p.blobs.append('../x', new Uint8Array([1])), { message: 'bad_path' });
  fs.symlinkSync(path.join(dataDir, 'acc/files/x.part'), path.join(dataDir, 'acc/link'));
  await assert.rejects(p.blobs.append('acc/link', new Uint8Array([1])));
  assert.equal(fs.statSync(path.join(dataDir, 'acc/files/x.part')).size, 4);
});

test('TLS through the node Platform: leaf certificate, chunks in order, one close after the last', async () => {
  const certs = makeCert();
  const server = await startTlsServer(certs, (socket) => {
    socket.on('data', (d) => {
      socket.write(d);
      if (d.includes('bye')) socket.end();
    });
  });
  const platform = createNodePlatform({ dataDir });
  try {
    const conn = await platform.net.connect('127.0.0.1', server.port, true);
    assert.deepEqual(conn.peerCert(), certs.der);
    let got = '';
    let closes = 0;
    let closedAfter = null;
    const ended = new Promise((resolve) => conn.onClose(() => {
      closes++;
      closedAfter = got;
      resolve();
    }));
    conn.onData((bytes) => {
      got += new TextDecoder().decode(bytes);
    });
    await conn.write(utf8Encode('hello '));
    await conn.write(utf8Encode('bye'));
    await ended;
    assert.equal(closedAfter, 'hello bye');
    assert.equal(closes, 1);
    await assert.rejects(conn.write(utf8Encode('x')), (e) => e instanceof NativeError && e.message === 'closed');
    await assert.rejects(platform.net.connect('a b', 1, true), (e) => e instanceof NativeError && e.message === 'bad_host');
  } finally {
    await platform.bridge.shutdown();
    await server.close();
  }
});
