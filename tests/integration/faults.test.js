// The engine against the server's fault knobs: the outbox across a logout, a changed key held
// until trusted, a push that comes in one write with "ok", and a rate-limited key lookup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { KeyChanged } from '../../web/src/core/errors.js';
import { DevServer, TestAccount, pair, waitFor } from './support.js';

const server = DevServer.shared();
const queued = async (user) => (await server.control('user', { user })).queued;

test('a message written offline waits in the saved outbox and is sealed and sent at the next login', async () => {
  const [a, b] = await pair(server, 'ob');
  a.engine.close();
  const [sent, errors] = await a.engine.sendMessage(`@${b.name}`, 'из очереди');
  assert.deepEqual({ ...errors }, {});
  assert.equal(sent.st, 'wait');
  assert.equal(a.engine.outbox.length, 1);
  await a.engine.saveP;

  // The program ends; its vault holds the payload, never a sealed envelope.
  const vault = JSON.parse(fs.readFileSync(path.join(a.dataDir, a.name, 'vault.json'), 'utf8'));
  assert.deepEqual(vault.plain.outbox.map((i) => [i.to, i.p.k, i.p.id, i.p.t, 'env' in i]), [[b.name, 'm', sent.id, 'из очереди', false]]);
  assert.equal(await queued(b.name), 0, 'nothing reached the server');

  await a.reopen();
  await a.login(server);
  await waitFor(() => b.find(`@${a.name}`, sent.id), 'the queued message at B');
  assert.equal(b.find(`@${a.name}`, sent.id).text, 'из очереди');
  assert.deepEqual(a.engine.outbox, []);
  assert.equal(a.find(`@${b.name}`, sent.id).st, 'sent');
  assert.ok(a.events.some((e) => e.ev === 'chats'));
});

test('a contact whose key was replaced is held until trusted, then the held message is replayed', async () => {
  const [a, b] = await pair(server, 'kc');
  const [first] = await b.engine.sendMessage(`@${a.name}`, 'старый ключ');
  await waitFor(() => a.find(`@${b.name}`, first.id), 'the first message');

  // The account moves to new keys (a reset on another device, say).
  b.engine.close();
  const b2 = await TestAccount.open(b.name);
  await server.control('replace_keys', { user: b.name, sign_pub: b2.engine.identity.signPubB64(), spk: b2.engine.identity.spkPublic() });
  await b2.login(server);

  const [held] = await b2.engine.sendMessage(`@${a.name}`, 'новый ключ');
  const warning = `У ${b.name} изменился ключ. Сообщения придут, когда нажмёшь «Доверять».`;
  await waitFor(() => a.warnings.includes(warning), 'the key-change warning');
  assert.ok(a.events.some((e) => e.ev === 'keychanged' && e.user === b.name));
  assert.equal(a.find(`@${b.name}`, held.id), undefined, 'held, not shown');
  await waitFor(async () => (await queued(a.name)) === 0, 'the held message acknowledged');

  // Sending to the changed key fails and stores nothing.
  const before = a.chat(`@${b.name}`).length;
  await assert.rejects(a.engine.sendMessage(`@${b.name}`, 'не уйдёт'), (e) => e instanceof KeyChanged && e.user === b.name);
  assert.equal(a.chat(`@${b.name}`).length, before);

  // The held message survives a restart of the program: it was acknowledged.
  await a.reopen();
  await a.login(server);
  await a.engine.acceptNewKey(b.name);
  await waitFor(() => a.find(`@${b.name}`, held.id), 'the held message replayed');
  assert.equal(a.find(`@${b.name}`, held.id).text, 'новый ключ');
  assert.equal(a.engine.pins[b.name].sign_pub, b2.engine.identity.signPubB64());

  const [after] = await a.engine.sendMessage(`@${b.name}`, 'теперь доверяю');
  await waitFor(() => b2.find(`@${a.name}`, after.id), 'the message to the new key');
});

test('a push written in one piece with "ok" arrives', async () => {
  const [a, b] = await pair(server, 'co');
  b.engine.close();
  const [sent] = await a.engine.sendMessage(`@${b.name}`, 'вместе с ok');
  await server.control('coalesce', { user: b.name });
  await b.reconnect(server);
  await waitFor(() => b.find(`@${a.name}`, sent.id), 'the coalesced push');
  await waitFor(async () => (await queued(b.name)) === 0, 'its acknowledgement');
  assert.deepEqual(b.warnings, []);
});

test('a rate-limited key lookup is retried, not taken for a forgery, and the message arrives once', async () => {
  const [a, b] = await pair(server, 'rl');
  await server.control('inject', { t: 'lookup', code: 'rate_limited', count: 2, user: b.name });
  const [sent] = await a.engine.sendMessage(`@${b.name}`, 'после повтора');
  await waitFor(() => b.find(`@${a.name}`, sent.id), 'the message after the retries', 20_000);
  await waitFor(async () => (await queued(b.name)) === 0, 'its acknowledgement');
  assert.equal(b.chat(`@${a.name}`).filter((m) => m.id === sent.id).length, 1);
  assert.deepEqual(b.warnings, []);
});
