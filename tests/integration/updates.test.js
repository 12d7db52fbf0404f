// The updater end to end: the development server's releases, signed by its publisher key (the
// one the program is built with), fetched by the controller through the real native commands
// of the development bridge into its private temporary folder.
import '../../web/test/support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { DOWNLOAD_CORRUPT, DOWNLOAD_FIRST, NO_NEW_VERSION } from '../../web/src/app/updater.js';
import { DevServer, sleep, tempDir, uniqueName, waitFor } from './support.js';
import { addrOf, bridgeController, loginBody, startDevBridgeProcess, waitMode } from './supervised.js';

const server = DevServer.shared();
const PIECE = 262_144;
const FILE = crypto.randomBytes(PIECE * 2 + 1000);
const WAIT_MS = 60_000;

// The program as a user runs it: a native side with a HOME of its own, one controller logged in.
async function program(home, name, mode = 'first') {
  const bridge = await startDevBridgeProcess(home);
  const app = bridgeController(bridge.url);
  await app.ctl.call('login', loginBody(name, server, { mode }));
  await waitMode(app.ctl, 'online', addrOf(server), 'online', WAIT_MS);
  return { ...app, bridge, temp: path.join(home, '.cache/tolva/tmp') };
}

const installers = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).filter((n) => n.startsWith('Ombrel_Setup_')) : []);
const publish = (args = {}) => server.control('publish_update', { version: '10.47', notes: 'новое', ch: '', data: FILE.toString('base64'), ...args });

async function settled(ctl) {
  let state;
  await waitFor(async () => {
    state = await ctl.call('upd_status');
    return state.phase !== 'download';
  }, 'the download to end', WAIT_MS);
  return state;
}

test('a signed release downloads byte for byte; a file changed afterwards is refused and removed', async () => {
  const home = tempDir('upd');
  const app = await program(home, uniqueName('up'));
  await publish();
  const check = await app.ctl.call('upd_check');
  assert.deepEqual([check.current, check.info.version, check.info.size, check.info.nchunks], ['10.46', '10.47', FILE.length, 3]);

  const first = await app.ctl.call('upd_download');
  const second = await app.ctl.call('upd_download');
  assert.deepEqual([first.phase, second.phase, second.version], ['download', 'download', '10.47'], 'the same download');
  const ready = await settled(app.ctl);
  assert.deepEqual(ready, { phase: 'ready', version: '10.47', done: 3, total: 3, path: 'Ombrel_Setup_10.47.exe' });
  const file = path.join(app.temp, 'Ombrel_Setup_10.47.exe');
  assert.ok(fs.readFileSync(file).equals(FILE), 'one download for two calls, byte for byte');

  // Changed on disk between the download and the installation: the native side refuses it.
  const changed = Buffer.from(FILE);
  changed[PIECE + 5] ^= 1;
  fs.writeFileSync(file, changed);
  await assert.rejects(app.ctl.call('upd_install'), { message: DOWNLOAD_FIRST });
  assert.equal((await app.ctl.call('upd_status')).phase, 'error');
  assert.deepEqual(installers(app.temp), []);
  await assert.rejects(app.ctl.call('upd_install'), { message: DOWNLOAD_FIRST });
  app.stop();
});

test('releases that are not the publisher\'s file as signed are refused, nothing left behind', async () => {
  const home = tempDir('upd');
  const app = await program(home, uniqueName('ur'));
  const cases = [
    ['a signature by another key', { sig: crypto.sign(null, Buffer.from('x'), crypto.generateKeyPairSync('ed25519').privateKey).toString('base64') }, NO_NEW_VERSION],
    ['no pieces offered', { nchunks: 0 }, NO_NEW_VERSION],
    ['a byte flipped after signing', { tamper: PIECE + 17 }, DOWNLOAD_CORRUPT],
    ['bytes cut after signing', { truncate: 999 }, DOWNLOAD_CORRUPT],
  ];
  for (const [what, spoil, refusal] of cases) {
    await publish(spoil);
    if (refusal === NO_NEW_VERSION) {
      assert.equal((await app.ctl.call('upd_check')).info, null, what);
      await assert.rejects(app.ctl.call('upd_download'), { message: NO_NEW_VERSION }, what);
    } else {
      assert.equal((await app.ctl.call('upd_download')).phase, 'download', what);
      const end = await settled(app.ctl);
      assert.deepEqual([end.phase, end.error], ['error', refusal], what);
      await assert.rejects(app.ctl.call('upd_install'), { message: DOWNLOAD_FIRST }, what);
    }
    assert.deepEqual(installers(app.temp), [], what);
  }
  await server.control('publish_update', { clear: true });
  app.stop();
});

test('a connection dropped among the pieces leaves nothing to install; the next download completes', async () => {
  const home = tempDir('upd');
  const name = uniqueName('ud');
  const app = await program(home, name);
  await publish();
  await server.control('drop', { t: 'upd_get', nth: 2, user: name });
  await app.ctl.call('upd_download');
  const failed = await settled(app.ctl);
  assert.equal(failed.phase, 'error');
  assert.deepEqual(installers(app.temp), []);
  await assert.rejects(app.ctl.call('upd_install'), { message: DOWNLOAD_FIRST });

  // The supervision loop finds the link lost and logs in again.
  await waitFor(() => app.ctl.call('upd_check').then((c) => c.info !== null, () => false), 'the update offered again', WAIT_MS);
  await app.ctl.call('upd_download');
  assert.equal((await settled(app.ctl)).phase, 'ready');
  assert.ok(fs.readFileSync(path.join(app.temp, 'Ombrel_Setup_10.47.exe')).equals(FILE));
  await server.control('publish_update', { clear: true });
  app.stop();
});

test('a program killed mid-download leaves a file the installer step refuses; the next download completes', async () => {
  const home = tempDir('upd');
  const name = uniqueName('uk');
  const app = await program(home, name);
  await publish();
  // The second piece waits, so the program dies with one piece written.
  await server.control('delay', { t: 'upd_get', ms: 3000, count: 1, user: name });
  await server.control('delay', { t: 'upd_get', ms: 5000, count: 1, user: name });
  await app.ctl.call('upd_download');
  await waitFor(async () => (await app.ctl.call('upd_status')).done >= 1, 'the first piece', WAIT_MS);
  app.bridge.child.kill('SIGKILL');
  await app.bridge.stopped;
  app.stop();
  const partial = path.join(app.temp, 'Ombrel_Setup_10.47.exe');
  assert.equal(fs.statSync(partial).size, PIECE);

  await sleep(5000); // the delayed reply goes to the dead connection
  const again = await program(home, name, 'login');
  const { info } = await again.ctl.call('upd_check');
  await assert.rejects(again.ctl.host.updRun(info), { message: DOWNLOAD_FIRST });
  assert.deepEqual(installers(again.temp), [], 'the partial file is removed');
  await again.ctl.call('upd_download');
  assert.equal((await settled(again.ctl)).phase, 'ready');
  assert.ok(fs.readFileSync(partial).equals(FILE));
  await server.control('publish_update', { clear: true });
  again.stop();
});
