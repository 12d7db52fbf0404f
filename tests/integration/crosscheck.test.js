// The engine against a peer written here on node's own crypto: the peer opens what the engine
// sealed for it and the engine opens what the peer sealed, with and without a one-time prekey, in
// direct chats and in groups.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { DevServer, TestAccount, uniqueName, waitFor } from './support.js';
import { NodePeer } from './peer.js';

const server = DevServer.shared();

test('a peer on node crypto and the engine open what the other sealed', async (t) => {
  const peer = new NodePeer(uniqueName('nc'));
  await peer.register(server.port);
  await peer.login(server.port, 3);
  t.after(() => peer.close());
  const e = await (await TestAccount.open(uniqueName('ec'))).signUp(server);
  const myKey = e.engine.identity.signPubB64();

  // Engine → peer: three messages, so the peer's three one-time prekeys and then none are used.
  const texts = ['первое', 'второе с "кавычками" и \\', 'третье 🙂', 'четвёртое без одноразового ключа'];
  const sent = [];
  for (const text of texts) sent.push((await e.engine.sendMessage(`@${peer.name}`, text))[0]);
  const opened = [];
  for (let i = 0; i < texts.length; i += 1) {
    const push = await peer.nextPush();
    assert.equal(push.t, 'msg');
    assert.equal(push.from, e.name);
    opened.push({ opk: push.env.opk, content: peer.open(push, myKey) });
  }
  assert.deepEqual(opened.map((o) => o.opk === null), [false, false, false, true]);
  for (const [i, { content }] of opened.entries()) {
    assert.equal(content.from, e.name);
    assert.deepEqual(content.p, { k: 'm', id: sent[i].id, t: texts[i] });
    // Sealed when it left, at or after the moment it was stored.
    assert.ok(content.ts >= sent[i].ts && content.ts - sent[i].ts < 60, `sealed at ${content.ts}, stored at ${sent[i].ts}`);
  }

  // Peer → engine, with a one-time prekey and without.
  const withOpk = await peer.send(e.name, { k: 'm', id: 'nodepeer0001', t: 'от узла, с ключом' }, { ts: 1767225600 });
  const without = await peer.send(e.name, { k: 'm', id: 'nodepeer0002', t: 'от узла, без ключа', re: { id: sent[0].id, from: e.name, text: 'первое' } }, { withOpk: false });
  assert.notEqual(withOpk.opk, null);
  assert.equal(without.env.opk, null);
  const chat = `@${peer.name}`;
  await waitFor(() => e.find(chat, 'nodepeer0001') && e.find(chat, 'nodepeer0002'), 'the peer\'s messages');
  assert.equal(e.find(chat, 'nodepeer0001').text, 'от узла, с ключом');
  assert.equal(e.find(chat, 'nodepeer0001').ts, 1767225600, 'stored with the sealed time');
  assert.deepEqual({ ...e.find(chat, 'nodepeer0002').re }, { id: sent[0].id, from: e.name, text: 'первое' });
  assert.equal(e.engine.identity.opks.has(withOpk.opk.id), false, 'the used one-time prekey is gone');
  assert.equal(e.engine.pins[peer.name].sign_pub, peer.signPub.toString('base64'), 'the peer\'s key pinned');
  assert.deepEqual(e.warnings, []);
});

test('a peer on node crypto opens the engine\'s group announcement and message, and its own is accepted', async (t) => {
  const peer = new NodePeer(uniqueName('ng'));
  await peer.register(server.port);
  await peer.login(server.port, 2);
  t.after(() => peer.close());
  const e = await (await TestAccount.open(uniqueName('eg'))).signUp(server);
  const myKey = e.engine.identity.signPubB64();
  const members = [e.name, peer.name].sort();

  // The engine's group, as the peer opens it.
  const gid = await e.engine.createGroup('Общая', [peer.name]);
  const announced = peer.open(await peer.nextPush(), myKey);
  assert.equal(announced.from, e.name);
  assert.deepEqual(announced.p, { k: 'ginfo', g: { id: gid, name: 'Общая', owner: e.name, members } });
  const [gm] = await e.engine.sendMessage(`#${gid}`, 'в группу');
  const opened = peer.open(await peer.nextPush(), myKey);
  assert.deepEqual(opened.p, { k: 'gm', id: gm.id, t: 'в группу', g: { id: gid, name: 'Общая', owner: e.name, members } });

  // The peer's own group: its announcement creates it at the engine, then a message in it.
  const own = { id: crypto.randomBytes(8).toString('hex'), name: 'Узел', owner: peer.name, members };
  await peer.send(e.name, { k: 'ginfo', g: own });
  await peer.send(e.name, { k: 'gm', id: 'nodegroup001', t: 'от узла в группу', g: own });
  const chat = `#${own.id}`;
  await waitFor(() => e.find(chat, 'nodegroup001'), 'the peer\'s group message');
  assert.deepEqual({ ...e.engine.ginfo(own.id) }, own);
  assert.equal(e.find(chat, 'nodegroup001').text, 'от узла в группу');
  assert.ok(e.chat(chat).some((m) => m.text === `${peer.name} создал(а) группу «Узел»`), 'the group\'s creation shown');
  assert.deepEqual(e.warnings, []);
});
