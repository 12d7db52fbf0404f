// A database held by another process: the server waits a little for it, answers what it cannot
// do with a clear code, and keeps serving. Runs against a server of its own on a database file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { Identity, account, env, login, register, sleep, startOwnServer, uniqueName } from './support.js';

const server = await startOwnServer();

// A second process (the sqlite3 shell) that takes the database's write lock and holds it.
async function lockDatabase() {
  const shell = spawn('sqlite3', [server.db], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    shell.stdout.on('data', (d) => { if (String(d).includes('locked')) resolve(); });
    shell.once('exit', (code) => reject(new Error(`sqlite3 exited (${code})`)));
    shell.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n");
  });
  return {
    release: () => new Promise((resolve) => {
      shell.once('exit', resolve);
      shell.stdin.end('COMMIT;\n');
    }),
  };
}

// Waits until the server has logged `text` on its error output, or has stopped.
async function logged(text) {
  while (!server.stderr.includes(text) && !server.exited) await sleep(20);
}

test('a lock held briefly by another process is waited out', async () => {
  const alice = await account('dbw');
  const bob = uniqueName('dbw');
  await register(bob);
  const lock = await lockDatabase();
  alice.conn.send({ t: 'send', to: bob, env: env() });
  await sleep(200);
  await lock.release();
  assert.deepEqual(await alice.conn.next(10000), { t: 'ok' });
  alice.conn.destroy();
});

test('a database held by another process is answered with server_busy, also at close, and serving goes on', async () => {
  const alice = await account('dbl');
  const bobName = uniqueName('dbl');
  await register(bobName, new Identity());
  const lock = await lockDatabase();
  try {
    assert.deepEqual(await alice.conn.request({ t: 'send', to: bobName, env: env() }, 10000),
      { t: 'error', code: 'server_busy' });
    assert.equal(alice.conn.isClosed, false, 'the connection goes on');
    // Closing writes when the account was last seen: that fails too, and must not end the server.
    alice.conn.destroy();
    await logged('closed session');
    assert.equal(server.exited, false, `the server is running: ${server.stderr}`);
  } finally {
    await lock.release();
  }
  const again = await login(alice.name, alice.id);
  assert.ok(again.conn, 'a new login works once the lock is gone');
  assert.deepEqual(await again.conn.request({ t: 'send', to: bobName, env: env() }), { t: 'ok' });
  again.conn.destroy();
  assert.equal(server.exited, false);
});
