// Support through the controller's actions against the development server: the logged-in
// conversation, and a request from the login screen whose token later fetches the answer.
import '../../web/test/support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { NO_FINGERPRINT } from '../../web/src/app/settings_files.js';
import { DevServer, HOST, uniqueName } from './support.js';
import { loginBody, openController } from './supervised.js';

const server = DevServer.shared();
const serverBody = { host: HOST, port: String(server.port), fp: server.fingerprint };

// A controller on a data folder of its own that counts the connections it opens.
async function counted() {
  const node = await openController();
  const net = node.ctl.host.platform.net;
  const connect = net.connect;
  node.connects = 0;
  net.connect = (...args) => {
    node.connects++;
    return connect(...args);
  };
  return node;
}

const conversationsOf = async (user) => (await server.control('support_list')).convs.filter((c) => c.user === user);

test('the logged-in account writes to support and reads the answer', async () => {
  const node = await openController();
  const name = uniqueName('sp');
  await node.ctl.call('login', loginBody(name, server));
  const { id } = await node.ctl.call('sup_send', { text: `  ${'я'.repeat(2100)}  ` });
  const [conv] = await conversationsOf(name);
  assert.equal(conv.items[0].text, 'я'.repeat(2000));
  await server.control('support_answer', { user: name, text: 'Ответ поддержки' });
  const { items } = await node.ctl.call('sup_get', { after: 0 });
  assert.deepEqual(items.map((i) => [i.id === id, i.admin, i.text.length]), [[true, false, 2000], [false, true, 15]]);
});

test('a request from the login screen is kept under the normalised name, and its token fetches the answer', async () => {
  const node = await counted();
  const bob = uniqueName('Bob');
  assert.deepEqual(await node.ctl.call('sup_anon', { name: ` @${bob.toUpperCase()} `, text: 'Не могу войти', ...serverBody }), {});
  const [conv] = await conversationsOf(bob.toLowerCase());
  assert.deepEqual([conv.anon, conv.items.map((i) => i.text)], [true, ['Не могу войти']]);
  await server.control('support_answer', { conv: conv.conv, text: 'Код сброса: 1234' });
  const { items } = await node.ctl.call('sup_anon_get', { name: `@${bob}` });
  assert.deepEqual(items.map((i) => [i.admin, i.text]), [[false, 'Не могу войти'], [true, 'Код сброса: 1234']]);

  // A name that never wrote: nothing to ask, and nobody is asked.
  const before = node.connects;
  assert.deepEqual(await node.ctl.call('sup_anon_get', { name: uniqueName('never') }), { items: null });
  assert.equal(node.connects, before);
});

test('without a fingerprint an anonymous request is refused and nothing reaches the server', async () => {
  const node = await counted();
  const name = uniqueName('nf');
  const body = { name, text: 'без отпечатка', host: HOST, port: String(server.port) };
  assert.equal(await node.ctl.call('sup_anon', body).catch((e) => e.message), NO_FINGERPRINT);
  assert.equal(node.connects, 0);
  assert.deepEqual(await conversationsOf(name), []);
});
