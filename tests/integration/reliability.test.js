// Nothing lost, nothing twice: a receiving process killed with SIGKILL in the middle of 1000
// incoming messages, and a server restarted ten times during a 1000-message exchange. Each run
// prints "N sent, L lost, D duplicated" and fails unless both L and D are 0.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { DevServer, TestAccount, keepConnected, pair, tally, tempDir, uniqueName, waitFor } from './support.js';

const N = 1000;
const CHILD = path.join(path.dirname(fileURLToPath(import.meta.url)), 'receiver_child.mjs');
const RUN_MS = 180_000;

function startReceiver(dataDir, name, server, mode) {
  const child = spawn(process.execPath, [CHILD, dataDir, name, String(server.port), server.fingerprint, mode], { stdio: ['ignore', 'pipe', 'inherit'] });
  const r = { child, count: 0, ready: false, warnings: [], exited: false };
  let buf = '';
  child.stdout.on('data', (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) {
      const line = buf.slice(0, nl);
      buf = buf.slice(nl + 1);
      if (line === 'ready') r.ready = true;
      else if (line.startsWith('n ')) r.count = Number(line.slice(2));
      else if (line.startsWith('warning ')) r.warnings.push(line.slice(8));
    }
  });
  r.gone = new Promise((resolve) => child.once('exit', () => { r.exited = true; resolve(); }));
  return r;
}

const texts = (acct, chat) => acct.chat(chat).map((m) => m.text);

test(`a receiver killed with SIGKILL during ${N} incoming messages keeps each exactly once`, { timeout: RUN_MS }, async (t) => {
  const server = DevServer.shared();
  const a = await (await TestAccount.open(uniqueName('ks'))).signUp(server);
  const name = uniqueName('kr');
  const dataDir = tempDir('receiver');
  let r = startReceiver(dataDir, name, server, 'register');
  t.after(() => r.child.kill('SIGKILL'));
  await waitFor(() => r.ready || r.exited, 'the receiver logged in');
  assert.ok(r.ready, 'the receiver started');

  let killed = false;
  for (let i = 0; i < N; i += 1) {
    const [, errors] = await a.engine.sendMessage(`@${name}`, `k${i}`);
    assert.deepEqual({ ...errors }, {});
    if (!killed && r.count >= 200) {
      r.child.kill('SIGKILL');
      killed = true;
    }
  }
  assert.ok(killed, 'the receiver was killed while messages came in');
  await r.gone;
  assert.deepEqual(a.engine.outbox, [], 'every message reached the server');

  r = startReceiver(dataDir, name, server, 'login');
  await waitFor(async () => (await server.control('user', { user: name })).queued === 0, 'every message acknowledged', RUN_MS / 2);
  r.child.kill('SIGKILL');
  await r.gone;

  // Read back from the receiver's vault on disk.
  const b = await TestAccount.open(name, { dataDir });
  const result = tally(texts(b, `@${a.name}`), 'k', N);
  console.log(`kill -9 of the receiver: ${result.line}`);
  assert.deepEqual([result.lost, result.duplicated], [0, 0], result.line);
  assert.deepEqual(r.warnings, []);
});

test(`ten restarts of the server during a ${N}-message exchange lose and duplicate nothing`, { timeout: RUN_MS }, async () => {
  const server = await DevServer.start();
  const [a, b] = await pair(server, 'rs');
  const stop = keepConnected([a, b], server);
  const half = N / 2;
  let sent = 0;
  const restarts = (async () => {
    for (let k = 1; k <= 10; k += 1) {
      await waitFor(() => sent >= k * (N / 11), `message ${k * (N / 11)} sent`, RUN_MS);
      await server.restart();
    }
  })();
  const side = async (from, to, prefix) => {
    for (let i = 0; i < half; i += 1) {
      const [, errors] = await from.engine.sendMessage(`@${to.name}`, `${prefix}${i}`);
      assert.deepEqual({ ...errors }, {});
      sent += 1;
    }
  };
  await Promise.all([side(a, b, 'a'), side(b, a, 'b'), restarts]);
  await waitFor(() => a.engine.alive() && b.engine.alive(), 'both logged in again', RUN_MS);
  await stop();
  // A send that failed while a login was flushing waits for the next login; flush it now.
  for (const x of [a, b]) if (x.engine.outbox.length) await x.engine.flushOutbox();
  assert.deepEqual([a.engine.outbox.length, b.engine.outbox.length], [0, 0], 'both outboxes flushed');
  await waitFor(async () => {
    const q = await Promise.all([a, b].map((x) => server.control('user', { user: x.name })));
    return q.every((x) => x.queued === 0);
  }, 'every push acknowledged', RUN_MS);

  const atB = tally(texts(b, `@${a.name}`), 'a', half);
  const atA = tally(texts(a, `@${b.name}`), 'b', half);
  const total = { lost: atA.lost + atB.lost, duplicated: atA.duplicated + atB.duplicated };
  const line = `${N} sent, ${total.lost} lost, ${total.duplicated} duplicated`;
  console.log(`10 server restarts: ${line}`);
  assert.deepEqual([total.lost, total.duplicated], [0, 0], line);
  // Every own message left: none is still waiting.
  for (const [x, chat] of [[a, `@${b.name}`], [b, `@${a.name}`]]) {
    assert.deepEqual(x.chat(chat).filter((m) => m.from === x.name && m.st === 'wait').map((m) => m.text), []);
  }
});
