// Files and groups between two engines through the development server, with what the receiver
// learns read from its app controller's "events" as the interface reads it; then the transfer
// retries against the server's rate limiting and mixed-up replies.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { ServerError } from '../../web/src/core/errors.js';
import { DevServer, TestAccount, keepConnected, pair, uniqueName } from './support.js';

const server = DevServer.shared();
const MiB = 1_048_576;

const readerOf = (bytes) => async (offset, length) => bytes.subarray(offset, offset + length);
const sha = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// Downloads part by part, keeping only a running hash, as a large file is saved.
async function receivedHash(acct, f) {
  const hash = crypto.createHash('sha256');
  let size = 0;
  await acct.engine.downloadParts(f, undefined, (part) => {
    hash.update(part);
    size += part.length;
  });
  return { size, sha: hash.digest('hex') };
}

const leftovers = (acct) => {
  const dir = path.join(acct.dataDir, acct.name, 'files');
  return fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith('.part')) : [];
};

test('a whole file, a chunked file and a group message reach the other account through "events"', async () => {
  const [a, b] = await pair(server, 'fx');
  b.attachController();
  const atA = `@${b.name}`;
  const isMsg = (chat, pred) => (e) => e.t === 'msg' && e.ev === 'msg' && e.chat === chat && pred(e.msg);

  const small = crypto.randomBytes(200_000);
  const [whole] = await a.engine.sendFile(atA, small, 'фото.jpg', 'image/jpeg', { text: 'вот фото' });
  assert.equal(whole.f.v, undefined);
  const got1 = await b.nextUiEvent(isMsg(`@${a.name}`, (m) => m.f?.b === whole.f.b), 'the whole file\'s message');
  assert.equal(got1.msg.text, 'вот фото');
  assert.deepEqual([got1.msg.f.n, got1.msg.f.s, got1.msg.f.m], ['фото.jpg', small.length, 'image/jpeg']);
  assert.ok(Buffer.from(await b.engine.download(got1.msg.f)).equals(small), 'the whole file arrives byte-identical');

  const big = crypto.randomBytes(2 * MiB + 12_345);
  const f = await a.engine.uploadStream(big.length, readerOf(big), 'видео.mp4', 'video/mp4');
  assert.equal(f.v, 2);
  const [chunked] = await a.engine.sendMessage(atA, '', { file: f });
  const got2 = await b.nextUiEvent(isMsg(`@${a.name}`, (m) => m.id === chunked.id), 'the chunked file\'s message');
  assert.equal(got2.msg.f.v, 2);
  assert.deepEqual(await receivedHash(b, got2.msg.f), { size: big.length, sha: sha(big) });
  // A second download comes from the cache, still the same bytes.
  assert.deepEqual(await receivedHash(b, got2.msg.f), { size: big.length, sha: sha(big) });

  const gid = await a.engine.createGroup('Проект', [b.name]);
  await b.nextUiEvent((e) => e.t === 'chats', 'the group announced');
  const [gm] = await a.engine.sendMessage(`#${gid}`, 'всем привет');
  const got3 = await b.nextUiEvent(isMsg(`#${gid}`, (m) => m.id === gm.id), 'the group message');
  assert.equal(got3.msg.text, 'всем привет');
  assert.equal(got3.msg.from, a.name);
  assert.deepEqual(b.engine.ginfo(gid).members, [a.name, b.name].sort());

  assert.deepEqual(b.uiEvents.filter((e) => e.t === 'warn'), []);
  for (const acct of [a, b]) assert.deepEqual(leftovers(acct), []);
});

test('an upload batch answered rate_limited five times succeeds at the sixth attempt', async () => {
  const a = await (await TestAccount.open(uniqueName('rb'))).signUp(server);
  // One piece, so the batch is one message and each refusal is one whole attempt.
  const bytes = crypto.randomBytes(1000);
  await server.control('inject', { t: 'blob_chunk', code: 'rate_limited', count: 5, user: a.name });
  const started = Date.now();
  const f = await a.engine.upload(bytes, 'note.txt', 'text/plain');
  // Five pauses of 3 s lie between the six attempts.
  assert.ok(Date.now() - started >= 5 * 3000, 'each refusal was waited out');
  assert.equal((await server.control('blob', { id: f.b })).state, 'done');
  fs.rmSync(path.join(a.dataDir, a.name, 'files', f.b));
  assert.ok(Buffer.from(await a.engine.download(f)).equals(bytes), 'downloaded again from the server');
});

// A chunked blob of 49 pieces: piece 0, a batch of 32, then a batch of 16 that the knob mixes
// up. The knob is set just before that batch is first asked for (the engine asks it while the
// first one is still being decrypted), so piece 0 and the first batch are answered right; every
// reply of a mixed-up batch takes one count.
const LAST_BATCH = 16;
for (const { failures, outcome } of [
  { failures: 5, outcome: 'identical' },
  { failures: 6, outcome: 'disconnected' },
]) {
  test(`a batch mixed up ${failures} times is asked again each time and then ${outcome === 'identical' ? 'succeeds' : 'fails with "disconnected"'}`, async () => {
    const [a, b] = await pair(server, 'wi');
    const stop = keepConnected([b], server);
    try {
      const bytes = crypto.randomBytes(3 * MiB);
      const f = await a.engine.uploadStream(bytes.length, readerOf(bytes), 'big.bin');
      const hash = crypto.createHash('sha256');
      const requestMany = b.engine.requestMany.bind(b.engine);
      let armed = false;
      b.engine.requestMany = async (messages, timeout) => {
        if (!armed && messages[0]?.t === 'blob_get' && messages[0].idx === 33) {
          armed = true;
          await server.control('wrong_idx', { count: failures * LAST_BATCH, user: b.name });
        }
        return requestMany(messages, timeout);
      };
      const download = b.engine.downloadParts(f, undefined, (part) => hash.update(part));
      if (outcome === 'identical') {
        await download;
        assert.equal(hash.digest('hex'), sha(bytes));
      } else {
        await assert.rejects(download, (e) => e instanceof ServerError && e.code === 'disconnected');
        assert.equal(fs.existsSync(path.join(b.dataDir, b.name, 'files', f.b)), false, 'nothing cached');
      }
      const mixed = b.logs.filter((l) => l.startsWith(`файл ${f.b}: ответы сервера перепутались`));
      assert.equal(mixed.length, failures);
      assert.ok(mixed.every((l) => l.endsWith('повторяем пачку 33')), mixed.join('\n'));
      assert.deepEqual(leftovers(b), []);
    } finally {
      await stop();
      await server.control('clear_knobs');
    }
  });
}
