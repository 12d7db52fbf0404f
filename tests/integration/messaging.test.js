// Two accounts run by the real engine talk through the development server: messages, replies,
// edits, reactions, receipts, typing, deletions and deleting the chat, each seen on the other side.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DevServer, pair, waitFor } from './support.js';

const server = DevServer.shared();

const msgEvents = (acct, chat) => acct.events.filter((e) => e.ev === 'msg' && e.chat === chat);

test('two engines exchange messages, edits, reactions, receipts, typing and deletions', async () => {
  const [a, b] = await pair(server, 'ex');
  const atA = `@${b.name}`;
  const atB = `@${a.name}`;

  const [sent, errors] = await a.engine.sendMessage(atA, 'Привет! "кавычки" \\ и\nперенос 🙂');
  assert.deepEqual({ ...errors }, {});
  assert.equal(sent.st, 'sent');
  await waitFor(() => b.find(atB, sent.id), 'the message at B');
  const got = b.find(atB, sent.id);
  assert.equal(got.from, a.name);
  assert.equal(got.text, 'Привет! "кавычки" \\ и\nперенос 🙂');
  assert.equal(msgEvents(b, atB).length, 1);

  // A reply that quotes the message comes back with its quote.
  const re = { id: sent.id, from: a.name, text: 'Привет!' };
  const [reply] = await b.engine.sendMessage(atB, 'ответ', { re });
  await waitFor(() => a.find(atA, reply.id), 'the reply at A');
  assert.deepEqual({ ...a.find(atA, reply.id).re }, re);

  await a.engine.editMessage(atA, sent.id, 'исправлено');
  await waitFor(() => b.find(atB, sent.id)?.text === 'исправлено', 'the edit at B');
  assert.equal(b.find(atB, sent.id).ed, true);
  assert.ok(b.events.some((e) => e.ev === 'update' && e.chat === atB && e.id === sent.id));

  await b.engine.react(atB, sent.id, '👍');
  await waitFor(() => a.find(atA, sent.id)?.rx?.[b.name] === '👍', 'the reaction at A');
  // The same emoji again takes it back.
  await b.engine.react(atB, sent.id, '👍');
  await waitFor(() => !a.find(atA, sent.id)?.rx?.[b.name], 'the reaction removed at A');

  await b.engine.markRead(atB);
  await waitFor(() => a.find(atA, sent.id)?.st === 'read', 'the receipt at A');
  assert.ok(a.events.some((e) => e.ev === 'receipt' && e.chat === atA));

  await b.engine.typing(atB);
  await waitFor(() => a.events.some((e) => e.ev === 'typing' && e.chat === atA && e.user === b.name), 'typing at A');

  // Deleting for everyone removes it there and drops the quotes of it.
  await a.engine.deleteMessage(atA, sent.id);
  await waitFor(() => !b.find(atB, sent.id), 'the deletion at B');
  assert.equal(b.find(atB, reply.id).re, undefined);
  assert.equal(a.find(atA, sent.id), undefined);

  await a.engine.deleteChat(atA);
  await waitFor(() => b.events.some((e) => e.ev === 'gone' && e.chat === atB), 'the chat deleted at B');
  assert.deepEqual(b.chat(atB), []);
  assert.equal(b.engine.meta[atB]?.gone, true);

  // Nothing went wrong on either side, and no message was taken twice.
  for (const acct of [a, b]) assert.deepEqual(acct.warnings, [], `${acct.name} warned`);
  assert.equal(msgEvents(b, atB).length, 1);
  // The acknowledgement follows the event, once the save holding the change is done.
  await waitFor(async () => {
    const q = await Promise.all([a, b].map((x) => server.control('user', { user: x.name })));
    return q.every((x) => x.queued === 0);
  }, 'every push acknowledged');
});

test('a message to an account that is offline is queued at the server and arrives at its login', async () => {
  const [a, b] = await pair(server, 'q');
  b.engine.close();
  const [sent] = await a.engine.sendMessage(`@${b.name}`, 'пока тебя не было');
  assert.equal(sent.st, 'sent');
  assert.equal((await server.control('user', { user: b.name })).queued, 1);
  await b.reconnect(server);
  await waitFor(() => b.find(`@${a.name}`, sent.id), 'the queued message');
  await waitFor(async () => (await server.control('user', { user: b.name })).queued === 0, 'its acknowledgement');
});
