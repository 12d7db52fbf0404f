// An account moving to a new device by QR code, through the controllers' own actions against the
// development server: the whole history arrives and logs in there; packets from anyone else, or
// made for another session, are refused with nothing written; a connection lost among the
// pieces loses nothing, and the waiting messages go out once, from the new device.
import '../../web/test/support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { WRONG_PASSWORD_USER_TEXT } from '../../web/src/app/error_text.js';
import { BROKEN_PACKET, accountExists } from '../../web/src/app/device_link.js';
import { Identity } from '../../web/src/core/identity.js';
import { qrPut } from '../../web/src/core/protocol.js';
import { cutQrPacket, sealQrPacket } from '../../web/src/core/qr_packet.js';
import { Vault } from '../../web/src/core/vault.js';
import { DevServer, HOST, TestAccount, tally, uniqueName, waitFor } from './support.js';
import { PASSWORD, loginBody, openController, waitMode } from './supervised.js';

const server = DevServer.shared();
const NEW_PASSWORD = 'new device password';
const WAIT_MS = 60_000;
const serverBody = { host: HOST, port: String(server.port), fp: server.fingerprint };
const failure = (p) => p.then(() => assert.fail('expected a failure'), (e) => e.message);

// A logged-in device of a fresh account, and a contact it has written with.
async function oldDevice(prefix) {
  const old = await openController();
  const name = uniqueName(prefix);
  await old.ctl.call('login', { ...loginBody(name, server), remember: true });
  await waitMode(old.ctl, 'online', undefined, 'the old device online', WAIT_MS);
  return { ...old, name };
}

const accountDirs = (node) => fs.readdirSync(node.dir).filter((n) => fs.existsSync(path.join(node.dir, n, 'vault.json')));

test('the account moves with its history, logs in on the new device, and leaves the old one logged out', async () => {
  const old = await oldDevice('qa');
  const bob = await (await TestAccount.open(uniqueName('qb'))).signUp(server);
  await old.ctl.call('send', { chat: `@${bob.name}`, text: 'до переезда' });
  await waitFor(() => bob.chat(`@${old.name}`).length === 1, 'the first message at Bob');
  await bob.engine.sendMessage(`@${old.name}`, 'ответ Боба');
  await waitFor(() => old.ctl.c.history[`@${bob.name}`]?.length === 2, 'Bob\'s answer');
  const oldDevId = old.ctl.c.settings.dev_id;

  const fresh = await openController();
  const made = await fresh.ctl.call('qr_new', serverBody);
  assert.deepEqual(await fresh.ctl.call('qr_poll', { pw: NEW_PASSWORD }), { done: false });
  assert.deepEqual(await old.ctl.call('qr_info', { text: made.link }), { code: made.code });
  assert.deepEqual(await old.ctl.call('qr_approve', { text: made.link, pw: PASSWORD }), {});
  const state = await old.ctl.call('state');
  assert.equal(state.logged, false);
  assert.equal(fs.existsSync(path.join(old.dir, 'session.json')), false, 'the remembered login is gone');
  const kept = await new Vault(old.ctl.host.platform.storage, `${old.name}/vault.json`, PASSWORD).load();
  assert.equal(kept.history[`@${bob.name}`].length, 2, 'the old vault and its history stay');

  assert.deepEqual(await fresh.ctl.call('qr_poll', { pw: NEW_PASSWORD }), { done: true, name: old.name });
  assert.equal(fresh.ctl.qr, null);
  const written = await new Vault(fresh.ctl.host.platform.storage, `${old.name}/vault.json`, NEW_PASSWORD).load();
  assert.equal(written.settings.dev_id, undefined, 'the new device gets an id of its own');

  await fresh.ctl.call('login', { mode: 'login', name: old.name, pw: NEW_PASSWORD, ...serverBody, remember: true });
  const history = await fresh.ctl.call('history', { chat: `@${bob.name}` });
  assert.deepEqual(history.map((m) => [m.from, m.text]), [[old.name, 'до переезда'], [bob.name, 'ответ Боба']]);
  assert.notEqual(fresh.ctl.c.settings.dev_id, oldDevId);
  await bob.engine.sendMessage(`@${old.name}`, 'уже на новом');
  await waitFor(() => fresh.ctl.c.history[`@${bob.name}`]?.length === 3, 'a message after the move');
});

test('a wrong password moves nothing; an account already on the new device is left untouched', async () => {
  const old = await oldDevice('qw');
  const fresh = await openController();
  const made = await fresh.ctl.call('qr_new', serverBody);
  assert.equal(await failure(old.ctl.call('qr_approve', { text: made.link, pw: 'not the password' })), WRONG_PASSWORD_USER_TEXT);
  assert.deepEqual(await fresh.ctl.call('qr_poll', { pw: NEW_PASSWORD }), { done: false }, 'nothing reached the server');
  assert.equal((await old.ctl.call('state')).logged, true);

  const there = path.join(fresh.dir, old.name, 'vault.json');
  fs.mkdirSync(path.dirname(there));
  fs.writeFileSync(there, '{"v":1,"plain":{"mine":true}}');
  await old.ctl.call('qr_approve', { text: made.link, pw: PASSWORD });
  assert.equal(await failure(fresh.ctl.call('qr_poll', { pw: NEW_PASSWORD })), accountExists(old.name));
  assert.equal(fs.readFileSync(there, 'utf8'), '{"v":1,"plain":{"mine":true}}');
});

// Leaves `packet` at the session as a logged-in account would.
async function putPacket(engine, sid, packet) {
  const pieces = cutQrPacket(packet);
  for (let i = 0; i < pieces.length; i++) await engine.request(qrPut(sid, i, pieces.length, pieces[i]));
}

const sessionOf = (made) => ({ sid: made.sid, pub: decodeURIComponent(made.link.split('&k=')[1]) });

test('packets not signed by the account they name, or made for another session, are refused and write nothing', async () => {
  const old = await oldDevice('qs');
  const other = await (await TestAccount.open(uniqueName('qm'))).signUp(server);
  const content = { name: old.name, state: old.ctl.c.content() };
  const own = old.ctl.c.identity;
  const stranger = Identity.generate();
  const unsigned = (sid, pub) => {
    const sealed = JSON.parse(Buffer.from(sealQrPacket(content, sid, pub, own), 'base64'));
    delete sealed.s;
    return Buffer.from(JSON.stringify(sealed)).toString('base64');
  };
  const cases = [
    ['signed by another account', ({ sid, pub }) => sealQrPacket(content, sid, pub, other.engine.identity), BROKEN_PACKET],
    ['another account\'s keys under this name', ({ sid, pub }) => sealQrPacket(
      { name: old.name, state: { ...content.state, identity: other.engine.identity.toDict() } }, sid, pub, other.engine.identity,
    ), BROKEN_PACKET],
    ['keys the server never saw', ({ sid, pub }) => sealQrPacket(
      { name: old.name, state: { ...content.state, identity: stranger.toDict() } }, sid, pub, stranger,
    ), BROKEN_PACKET],
    ['an account the server does not know', ({ sid, pub }) => sealQrPacket(
      { name: uniqueName('qn'), state: { ...content.state, identity: stranger.toDict() } }, sid, pub, stranger,
    ), BROKEN_PACKET],
    ['without s', ({ sid, pub }) => unsigned(sid, pub), BROKEN_PACKET],
  ];
  const fresh = await openController();
  for (const [what, make, text] of cases) {
    const made = await fresh.ctl.call('qr_new', serverBody);
    await putPacket(other.engine, made.sid, make(sessionOf(made)));
    assert.equal(await failure(fresh.ctl.call('qr_poll', { pw: NEW_PASSWORD })), text, what);
    assert.deepEqual(accountDirs(fresh), [], `${what}: no vault written`);
  }

  // The pieces the account left for one session, put again into another.
  const first = await fresh.ctl.call('qr_new', serverBody);
  const replayed = sealQrPacket(content, first.sid, sessionOf(first).pub, own);
  const second = await fresh.ctl.call('qr_new', serverBody);
  await putPacket(other.engine, second.sid, replayed);
  assert.equal(await failure(fresh.ctl.call('qr_poll', { pw: NEW_PASSWORD })), 'Ошибка сервера: qr_bad_packet');
  assert.deepEqual(accountDirs(fresh), []);
  assert.equal((await old.ctl.call('state')).logged, true);
});

const randomText = (n) => crypto.randomBytes(n).toString('base64').slice(0, n);

test('a connection lost among the pieces writes nothing; the second approval brings every waiting message once', async () => {
  const old = await oldDevice('qd');
  const bob = await (await TestAccount.open(uniqueName('qr'))).signUp(server);
  // Key lookups of the old device fail as a lost link does: its messages wait in the outbox.
  await server.control('inject', { t: 'lookup', code: 'disconnected', user: old.name, count: 1000 });
  const N = 60;
  for (let i = 0; i < N; i++) await old.ctl.call('send', { chat: `@${bob.name}`, text: `m${i} ${randomText(3900)}` });
  assert.equal(old.ctl.c.outbox.length, N);

  const fresh = await openController();
  const made = await fresh.ctl.call('qr_new', serverBody);
  await server.control('drop', { t: 'qr_put', nth: 2, user: old.name });
  const lost = await failure(old.ctl.call('qr_approve', { text: made.link, pw: PASSWORD }));
  assert.equal(lost, 'Ошибка сервера: disconnected');
  assert.deepEqual(await fresh.ctl.call('qr_poll', { pw: NEW_PASSWORD }), { done: false });
  assert.deepEqual(accountDirs(fresh), [], 'nothing written');
  assert.equal((await old.ctl.call('state')).logged, true, 'the old device stays logged in');
  assert.ok(fs.existsSync(path.join(old.dir, 'session.json')));
  assert.equal(old.ctl.c.outbox.length, N, 'and keeps its messages');

  await waitFor(() => old.ctl.c.alive(), 'the old device connected again', WAIT_MS);
  const parts = cutQrPacket(sealQrPacket({ name: old.name, state: old.ctl.c.content() }, made.sid, sessionOf(made).pub, old.ctl.c.identity)).length;
  assert.ok(parts >= 3, `the packet has ${parts} pieces`);
  await old.ctl.call('qr_approve', { text: made.link, pw: PASSWORD });
  const left = await new Vault(old.ctl.host.platform.storage, `${old.name}/vault.json`, PASSWORD).load();
  assert.deepEqual(left.outbox, [], 'the old device sends none of them');

  await server.control('clear_knobs');
  assert.deepEqual(await fresh.ctl.call('qr_poll', { pw: NEW_PASSWORD }), { done: true, name: old.name });
  await fresh.ctl.call('login', { mode: 'login', name: old.name, pw: NEW_PASSWORD, ...serverBody });
  await waitFor(() => bob.chat(`@${old.name}`).length >= N, 'every waiting message at Bob', WAIT_MS);
  const got = tally(bob.chat(`@${old.name}`).map((m) => m.text.split(' ')[0]), 'm', N);
  assert.deepEqual([got.lost, got.duplicated], [0, 0], got.line);
  assert.equal(fresh.ctl.c.outbox.length, 0);
});
