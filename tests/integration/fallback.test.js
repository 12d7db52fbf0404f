// Login and supervision through the controller's own actions against a main and a fallback
// development server of this file's own: the move to the fallback and back, kill -9 of the main
// server during a two-way conversation, and damaged login files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { tally, uniqueName, waitFor } from './support.js';
import { addrOf, loginBody, openController, ownServer, waitMode } from './supervised.js';

const WAIT_MS = 60_000;

test('main down moves the login to the fallback ("lan"), main back returns it "online" and sends what waited', async () => {
  const main = await ownServer();
  const fallback = await ownServer();
  const invite = uniqueName('inv');
  await fallback.control('add_invite', { code: invite });
  const peer = await openController();
  const peerName = uniqueName('fp');
  await peer.ctl.call('login', loginBody(peerName, main));
  const { ctl } = await openController();
  await ctl.call('server_set', { host: '127.0.0.1', port: String(main.port), fp: main.fingerprint });
  await ctl.call('fallback_set', { host: '127.0.0.1', port: String(fallback.port), fp: fallback.fingerprint, invite });
  await ctl.call('login', loginBody(uniqueName('fb'), main));
  assert.deepEqual([(await ctl.call('net')).mode, (await ctl.call('net')).addr], ['online', addrOf(main)]);
  assert.equal((await ctl.call('net')).fallback, true);

  await main.down();
  await waitMode(ctl, 'lan', addrOf(fallback), 'the move to the fallback', WAIT_MS);
  assert.equal((await ctl.call('state')).logged, true);
  // The fallback does not know the peer: the message waits for the main server.
  const { msg } = await ctl.call('send', { chat: `@${peerName}`, text: 'через запасной' });
  assert.equal(msg.st, 'wait');

  await main.up();
  await waitMode(ctl, 'online', addrOf(main), 'the return to the main server', WAIT_MS);
  await waitFor(() => ctl.c.find(`@${peerName}`, msg.id)?.st === 'sent', 'the waiting message sent', WAIT_MS);
  await waitFor(() => peer.ctl.c?.find(`@${ctl.c.name}`, msg.id)?.text === 'через запасной', 'the message at the peer', WAIT_MS);
});

const ROUNDS = 10;

test('kill -9 of the main server 10 times during a conversation loses and duplicates nothing', async () => {
  const main = await ownServer();
  const names = [uniqueName('ka'), uniqueName('kb')];
  const sides = [];
  for (const name of names) {
    const node = await openController();
    await node.ctl.call('login', loginBody(name, main));
    sides.push({ name, ctl: node.ctl, texts: [] });
  }
  const [a, b] = sides;
  a.peer = b;
  b.peer = a;
  const send = async (side, when, status) => {
    const text = `${side.name}:${side.texts.length}`;
    side.texts.push(text);
    const { msg } = await side.ctl.call('send', { chat: `@${side.peer.name}`, text });
    if (status) assert.equal(msg.st, status, when);
  };
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const side of sides) await send(side, 'online');
    await main.down();
    // The loop has seen the server go before anything is sent or it comes back.
    for (const side of sides) await waitMode(side.ctl, 'down', '', `"down" after kill ${round + 1}`, WAIT_MS);
    for (const side of sides) await send(side, 'down', 'wait');
    await main.up();
    for (const side of sides) await waitMode(side.ctl, 'online', addrOf(main), `"online" after restart ${round + 1}`, WAIT_MS);
    for (const side of sides) await send(side, 'back');
  }
  const received = (side) => (side.ctl.c.history[`@${side.peer.name}`] ?? []).filter((m) => m.from === side.peer.name);
  const mine = (side) => (side.ctl.c.history[`@${side.peer.name}`] ?? []).filter((m) => m.from === side.name);
  for (const side of sides) {
    await waitFor(() => received(side.peer).length >= side.texts.length && mine(side).every((m) => m.st === 'sent'),
      `${side.name}'s messages delivered`, WAIT_MS);
  }
  for (const side of sides) {
    const t = tally(received(side.peer).map((m) => m.text), `${side.name}:`, side.texts.length);
    console.log(`${side.name} → ${side.peer.name}: ${t.line}`);
    assert.deepEqual([t.lost, t.duplicated], [0, 0], t.line);
    assert.equal(received(side.peer).length, side.texts.length, t.line);
    assert.deepEqual(mine(side).map((m) => m.st).filter((st) => st !== 'sent'), []);
    assert.equal(side.ctl.c.outbox.length, 0);
  }
});

// A login remembered, then its file damaged: reported, kept as it is, and the vault untouched.
const DAMAGED = [
  { what: 'a session.json that is no JSON', damage: () => '{"user": "x", "pw": ', key: undefined, reported: true },
  { what: 'a session.json another data protection sealed', damage: (raw) => raw, key: 0x33, reported: false },
];

for (const c of DAMAGED) {
  test(`${c.what}: no saved login, the file kept, the vault byte-identical`, async () => {
    const main = await ownServer();
    const first = await openController();
    const name = uniqueName('ds');
    await first.ctl.call('login', { ...loginBody(name, main), remember: true });
    const sessionRaw = await first.file('session.json');
    assert.ok(sessionRaw);
    await first.stop();
    const vaultPath = path.join(first.dir, first.ctl.userDir(name), 'vault.json');
    const vault = await fs.readFile(vaultPath);
    const damaged = c.damage(sessionRaw);
    await first.put('session.json', damaged);

    const again = await openController({ dataDir: first.dir, key: c.key });
    assert.equal((await again.ctl.call('state')).saved, null);
    await assert.rejects(again.ctl.call('autologin'), { message: 'Сохранённого входа нет.' });
    if (c.reported) assert.ok(again.lines.includes('файл session.json повреждён и не читается'), again.lines.join('\n'));
    assert.equal(await again.file('session.json'), damaged);
    assert.deepEqual(await fs.readFile(vaultPath), vault);
  });
}

test('a damaged settings file is reported, moved aside before a write, never replaced unseen', async () => {
  const main = await ownServer();
  const { ctl, lines, file, put, names } = await openController();
  const damaged = '{"host": "127.0.0.1", "port"';
  await put('server.json', damaged);
  const state = await ctl.call('state');
  assert.notEqual(state.server.host, '127.0.0.1');
  assert.ok(lines.some((l) => l === 'файл server.json повреждён и не читается'), lines.join('\n'));
  assert.equal(await file('server.json'), damaged);

  await ctl.call('server_set', { host: '127.0.0.1', port: String(main.port), fp: main.fingerprint });
  const aside = (await names()).filter((n) => n.startsWith('server.json.bad-'));
  assert.equal(aside.length, 1);
  assert.equal(await file(aside[0]), damaged);
  assert.equal(JSON.parse(await file('server.json')).port, main.port);
});

test('a login while the main server is down runs offline ("down") and goes "online" when it is back', async () => {
  const main = await ownServer();
  const peer = await openController();
  const peerName = uniqueName('op');
  await peer.ctl.call('login', loginBody(peerName, main));
  const first = await openController();
  const name = uniqueName('of');
  await first.ctl.call('login', loginBody(name, main));
  await first.ctl.call('send', { chat: `@${peerName}`, text: 'до' });
  await first.stop();

  await main.down();
  const again = await openController({ dataDir: first.dir });
  await again.ctl.call('login', loginBody(name, main, { mode: 'login' }));
  assert.equal((await again.ctl.call('net')).mode, 'down');
  assert.ok((await again.ctl.call('net')).since > 0);
  const { msg } = await again.ctl.call('send', { chat: `@${peerName}`, text: 'без связи' });
  assert.equal(msg.st, 'wait');

  await main.up();
  await waitMode(again.ctl, 'online', addrOf(main), 'the offline login online', WAIT_MS);
  await waitFor(() => again.ctl.c.find(`@${peerName}`, msg.id)?.st === 'sent', 'the waiting message sent', WAIT_MS);
  await waitFor(() => peer.ctl.c?.find(`@${name}`, msg.id)?.text === 'без связи', 'the message at the peer', WAIT_MS);
});

test('a fallback whose certificate does not match its fingerprint is never used', async () => {
  const main = await ownServer();
  const fallback = await ownServer();
  const invite = uniqueName('inv');
  await fallback.control('add_invite', { code: invite });
  const { ctl } = await openController();
  await ctl.call('fallback_set', { host: '127.0.0.1', port: String(fallback.port), fp: main.fingerprint, invite });
  await ctl.call('login', loginBody(uniqueName('fm'), main));
  await main.down();
  // Each failed try of the main server is followed by one of the fallback.
  await waitFor(async () => (await ctl.call('net')).tries >= 3, 'three tries while down', WAIT_MS);
  assert.deepEqual([(await ctl.call('net')).mode, (await ctl.call('net')).addr], ['down', '']);
  assert.equal(ctl.c.alive(), false);
});
