// The controller's chat actions against a peer written on node's own crypto, through the
// development server: what the peer opens is in the forms the messenger speaks, and the peer's
// message is unread, found by a search in capitals, then read.
import '../../web/test/support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AppController } from '../../web/src/app/controller.js';
import { DevServer, TestAccount, uniqueName, waitFor } from './support.js';
import { NodePeer } from './peer.js';

const server = DevServer.shared();

// What the peer opens next, with the sender checked.
async function nextPayload(peer, e) {
  const push = await peer.nextPush();
  assert.equal(push?.t, 'msg');
  assert.equal(push.from, e.name);
  return peer.open(push, e.engine.identity.signPubB64()).p;
}

test('sent, edited, reacted, deleted and read through the actions reach a node-crypto peer', async (t) => {
  const peer = new NodePeer(uniqueName('nca'));
  await peer.register(server.port);
  await peer.login(server.port, 10);
  t.after(() => peer.close());
  const e = await (await TestAccount.open(uniqueName('eca'))).signUp(server);
  const ctl = new AppController({ log: (line) => e.logs.push(line) });
  ctl.c = e.engine;
  const chat = `@${peer.name}`;

  const { msg } = await ctl.call('send', { chat, text: 'привет 🙂' });
  assert.equal(msg.st, 'sent');
  assert.deepEqual(await nextPayload(peer, e), { k: 'm', id: msg.id, t: 'привет 🙂' });

  await ctl.call('edit', { chat, id: msg.id, text: 'привет, исправлено' });
  assert.deepEqual(await nextPayload(peer, e), { k: 'edit', id: msg.id, t: 'привет, исправлено' });

  await ctl.call('react', { chat, id: msg.id, emoji: '👍' });
  assert.deepEqual(await nextPayload(peer, e), { k: 'react', id: msg.id, e: '👍' });

  await ctl.call('delete', { chat, id: msg.id });
  assert.deepEqual(await nextPayload(peer, e), { k: 'del', id: msg.id });
  assert.deepEqual(e.chat(chat), []);

  await peer.send(e.name, { k: 'm', id: 'nodepeer0101', t: 'встреча в пятницу у фонтана' });
  await waitFor(() => e.find(chat, 'nodepeer0101'), 'the peer\'s message');
  const row = async () => (await ctl.call('chats', {})).find((r) => r.key === chat);
  assert.deepEqual([(await row()).unread, (await row()).last], [1, 'встреча в пятницу у фонтана']);

  const hits = await ctl.call('search', { q: 'ВСТРЕЧА В ПЯТНИЦУ' });
  assert.deepEqual(hits.map((h) => [h.chat, h.id, h.from]), [[chat, 'nodepeer0101', peer.name]]);

  await ctl.call('mark_read', { chat });
  assert.deepEqual(await nextPayload(peer, e), { k: 'rcpt', ids: ['nodepeer0101'] });
  assert.equal((await row()).unread, 0);
  assert.deepEqual(e.warnings, []);
});
