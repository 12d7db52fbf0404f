// A reconnect of the supervision loop whose login proof the server answers only after the time
// allowed for the attempt, against a development server of this file's own. The loop's clock is
// the test's and moves only when the test moves it, so the 20 s run out while the server holds
// its answer, and the answer then comes some real time later.
import '../../web/test/support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { TRY_SERVER_MS, WAIT_HEALTHY_MS, downWait } from '../../web/src/app/login.js';
import { uniqueName, waitFor } from './support.js';
import { addrOf, loginBody, openController, ownServer, steppedClock, waitMode } from './supervised.js';

// How long the server holds its answer to the proof, in real time: within the handshake's own
// time, well past the moment the test lets the attempt's time run out.
const HELD_MS = 1_500;

test('a proof answered after the attempt\'s 20 s: the late login keeps no connection and writes nothing, the next one is online', async () => {
  const server = await ownServer();
  const clock = steppedClock();
  const { ctl, dir, lines } = await openController({ clock });
  const name = uniqueName('late');
  await ctl.call('login', loginBody(name, server));
  assert.equal((await ctl.call('net')).mode, 'online');
  const user = () => server.control('user', { user: name });
  const sessions = async () => (await user()).sessions;
  // Without one-time prekeys at the server, a login that went through would make new ones,
  // write them to the vault and upload them.
  const { identity } = ctl.c;
  await server.control('replace_keys', { user: name, sign_pub: identity.signPubB64(), spk: identity.spkPublic() });
  const vaultFile = path.join(dir, name, 'vault.json');
  const vault = await fs.readFile(vaultFile);

  await server.control('delay', { t: 'proof', ms: HELD_MS, user: name });
  await server.control('kick', { user: name });
  await waitFor(() => !ctl.c.alive(), 'the client to see its connection end');
  clock.advance(WAIT_HEALTHY_MS);
  await waitFor(async () => (await sessions()) === 1, 'the server to take the proof and hold its answer');
  assert.deepEqual(clock.waits(), [TRY_SERVER_MS], 'only the attempt\'s time runs');
  clock.advance(TRY_SERVER_MS);
  await waitFor(() => lines.includes('переподключение не удалось: timeout'), 'the attempt to run out of time');
  await waitFor(() => clock.waits().join() === String(downWait(1)), 'the loop to wait for its next attempt');

  // The answer comes now; the login it belongs to was given up.
  await waitFor(async () => (await sessions()) === 0, 'the late connection to be closed');
  assert.equal(ctl.c.alive(), false);
  assert.deepEqual([(await ctl.call('net')).mode, (await ctl.call('net')).addr], ['down', '']);
  assert.equal((await user()).opk_left, 0, 'the late login uploaded no prekeys');
  assert.deepEqual(await fs.readFile(vaultFile), vault, 'the late login wrote no vault');

  clock.advance(downWait(1));
  await waitMode(ctl, 'online', addrOf(server), 'the next attempt to log in');
  assert.equal(await sessions(), 1, 'one connection at the server');
  assert.ok((await user()).opk_left > 0, 'the login that went through did the key upkeep');
  // Down from the first cycle's check to the third: 20 s of the attempt and the 4 s wait after it.
  assert.ok(lines.includes('связь восстановлена (через 24 с, попыток: 2)'), lines.join('\n'));
});
