// The remembered login through the real native commands (the development bridge with a private
// HOME and no session bus, so data protection uses its 0600 key file): it logs in again after a
// restart of the program, holds nothing readable, and a damaged one is ignored and kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { tempDir, uniqueName } from './support.js';
import { PASSWORD, addrOf, bridgeController, loginBody, ownServer, startDevBridge, waitMode } from './supervised.js';

const WAIT_MS = 60_000;

// The data folder is the one folder of HOME that holds the remembered login.
function dataFolder(home) {
  const dirs = fs.readdirSync(home).map((n) => path.join(home, n)).filter((d) => fs.existsSync(path.join(d, 'session.json')));
  assert.equal(dirs.length, 1);
  return dirs[0];
}

test('a remembered login sealed by the key file logs in again after a restart, unreadable in its file', async () => {
  const main = await ownServer();
  const home = tempDir('home');
  const url = await startDevBridge(home);
  const name = uniqueName('rm');

  const first = bridgeController(url);
  await first.ctl.call('login', { ...loginBody(name, main), remember: true });
  const data = dataFolder(home);
  const raw = fs.readFileSync(path.join(data, 'session.json'));
  const record = JSON.parse(raw);
  assert.deepEqual([record.user, record.host, record.port], [name, '127.0.0.1', main.port]);
  assert.ok(!raw.includes(PASSWORD) && !Buffer.from(record.pw, 'base64').includes(PASSWORD));
  assert.equal(fs.statSync(path.join(home, '.config/tolva/master.key')).mode & 0o777, 0o600);
  assert.ok(!first.lines.some((l) => l.includes(PASSWORD)));
  first.stop();

  const again = bridgeController(url);
  assert.deepEqual((await again.ctl.call('state')).saved, { user: name, host: '127.0.0.1', port: main.port });
  await again.ctl.call('autologin');
  assert.equal((await again.ctl.call('state')).name, name);
  await waitMode(again.ctl, 'online', addrOf(main), 'the remembered login online', WAIT_MS);
  again.stop();

  // One sealed byte changed: the data protection refuses it, and it stays as it is.
  const damaged = { ...record, pw: Buffer.from(Buffer.from(record.pw, 'base64').map((b, i) => (i === 20 ? b ^ 1 : b))).toString('base64') };
  fs.writeFileSync(path.join(data, 'session.json'), JSON.stringify(damaged));
  const vault = fs.readFileSync(path.join(data, name, 'vault.json'));
  const third = bridgeController(url);
  assert.equal((await third.ctl.call('state')).saved, null);
  await assert.rejects(third.ctl.call('autologin'), { message: 'Сохранённого входа нет.' });
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(data, 'session.json'))), damaged);
  assert.deepEqual(fs.readFileSync(path.join(data, name, 'vault.json')), vault);
});
