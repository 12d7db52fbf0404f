// Profiles, privacy, presence, search, partner card, support, updates and device linking.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { account, control, oneShot, x25519Pub } from './support.js';

const png = `data:image/png;base64,${Buffer.from('picture').toString('base64')}`;

test('profiles are stored, versioned and shown through the owner privacy', async () => {
  const a = await account('pr');
  const b = await account('pr');
  const uname = `u${crypto.randomBytes(5).toString('hex')}`;
  const set = { t: 'set_profile', display: 'Алиса\u200b', about: 'about me', avatar: png, bday: '1990-02-03', uname, ncolor: '#a0b0c0', frame: 'gold1', cover: 'p:sea' };
  assert.deepEqual(await a.conn.request(set), { t: 'ok' });
  const own = (await a.conn.request({ t: 'profiles', users: [a.name] })).users[a.name];
  assert.equal(own.display, 'Алиса', 'invisible characters are dropped');
  const pv = own.pv;
  assert.deepEqual(await a.conn.request({ t: 'set_profile', display: 'A', about: '', avatar: png }), { t: 'ok' });
  const seen = (await b.conn.request({ t: 'profiles', users: [a.name] })).users[a.name];
  assert.equal(seen.pv, pv + 1);
  assert.deepEqual([seen.name, seen.display, seen.about, seen.uname, seen.bday, seen.cover], [a.name, 'A', '', uname, '1990-02-03', 'p:sea']);
  assert.deepEqual(await b.conn.request({ t: 'profiles', users: ['nosuchname1'] }), { t: 'ok', users: {} });

  assert.deepEqual(await a.conn.request({ t: 'get_privacy' }), { t: 'ok', priv: { seen: 'all', photo: 'all', about: 'all', bday: 'all', find: 'all', inactive: 12 } });
  const priv = await a.conn.request({ t: 'set_privacy', priv: { photo: 'none', bday: 'none', seen: 'none', inactive: 6 } });
  assert.deepEqual(priv.priv, { seen: 'none', photo: 'none', about: 'all', bday: 'none', find: 'all', inactive: 6 });
  assert.equal((await a.conn.request({ t: 'set_privacy', priv: { inactive: 5 } })).code, 'bad_request');
  const hidden = (await b.conn.request({ t: 'profiles', users: [a.name] })).users[a.name];
  assert.equal(hidden.avatar, '');
  assert.equal(hidden.bday, undefined);
  assert.equal((await a.conn.request({ t: 'profiles', users: [a.name] })).users[a.name].avatar, png, 'the owner sees all');

  const pres = (await b.conn.request({ t: 'presence', users: [a.name, b.name, 'nosuchname1'] })).users;
  assert.deepEqual(Object.keys(pres).sort(), [a.name, b.name].sort());
  assert.equal(pres[a.name].online, true);
  assert.equal(pres[a.name].last_seen, undefined, 'last seen hidden');
  assert.ok(pres[b.name].last_seen > 0);
  assert.equal(pres[a.name].partner, false);
  assert.deepEqual(await b.conn.request({ t: 'presence', users: [] }), { t: 'ok', users: {} });
  a.conn.destroy();
  await a.conn.closed;
  let online = true;
  for (let i = 0; i < 50 && online; i += 1) {  // the server learns of the close within moments
    online = (await b.conn.request({ t: 'presence', users: [a.name] })).users[a.name].online;
    if (online) await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(online, false);
  b.conn.destroy();
});

test('profile refusals: bad_uname, uname_taken, testers_only, no_profile', async () => {
  const a = await account('pf');
  const b = await account('pf');
  const uname = `t${crypto.randomBytes(5).toString('hex')}`;
  const base = { t: 'set_profile', display: 'x', about: '', avatar: '' };
  assert.equal((await a.conn.request({ ...base, uname })).t, 'ok');
  const cases = [
    [{ uname: 'abc' }, 'bad_uname'], [{ uname: '1abcd' }, 'bad_uname'], [{ uname }, 'uname_taken'],
    [{ pbg: 'b:stars' }, 'testers_only'], [{ display: 'x'.repeat(33) }, 'bad_request'],
    [{ ncolor: 'red' }, 'bad_request'], [{ avatar: 'http://x' }, 'bad_request'], [{ bday: '1990-2-3' }, 'bad_request'],
  ];
  for (const [fields, code] of cases) assert.equal((await b.conn.request({ ...base, ...fields })).code, code, JSON.stringify(fields));
  await control('flags', { user: b.name, tester: true });
  assert.equal((await b.conn.request({ ...base, pbg: 'b:stars' })).t, 'ok');
  await control('flags', { user: b.name, no_profile: true });
  assert.equal((await b.conn.request(base)).code, 'no_profile');

  assert.deepEqual(await b.conn.request({ t: 'uname_check', uname }), { t: 'ok', ok: false, why: 'taken' });
  assert.deepEqual(await a.conn.request({ t: 'uname_check', uname }), { t: 'ok', ok: true });
  assert.equal((await b.conn.request({ t: 'uname_check', uname: 'x' })).ok, false);
  a.conn.destroy();
  b.conn.destroy();
});

test('search finds by name and username and honours find: none', async () => {
  const tag = crypto.randomBytes(3).toString('hex');
  const a = await account(`srch${tag}`);
  const b = await account(`srch${tag}`);
  const c = await account('other');
  await b.conn.request({ t: 'set_profile', display: 'B', about: '', avatar: '', uname: `zz${tag}q` });
  const names = async (q) => (await c.conn.request({ t: 'find_users', q })).users.map((u) => u.name).sort();
  assert.deepEqual(await names(`srch${tag}`), [a.name, b.name].sort());
  assert.deepEqual(await names(`@ZZ${tag}`), [b.name]);
  assert.deepEqual(await names('%'), [], 'LIKE wildcards are plain characters');
  await a.conn.request({ t: 'set_privacy', priv: { find: 'none' } });
  assert.deepEqual(await names(`srch${tag}`), [b.name]);
  assert.equal((await c.conn.request({ t: 'find_users', q: 'x'.repeat(65) })).code, 'bad_request');
  for (const x of [a, b, c]) x.conn.destroy();
});

test('the partner card and the partner flag', async () => {
  const a = await account('pt');
  assert.deepEqual(await a.conn.request({ t: 'partner' }), { t: 'ok', p: null });
  const card = { title: 'T', text: 'X', logo: '', url: 'https://example.org', code: 'C' };
  await control('partner_card', { p: card });
  assert.deepEqual((await a.conn.request({ t: 'partner' })).p, card);
  await control('partner_card', { p: null });
  await control('flags', { user: a.name, partner: true });
  assert.equal((await a.conn.request({ t: 'presence', users: [a.name] })).users[a.name].partner, true);
  a.conn.destroy();
});

test('support: logged in with the answer pushed, and anonymous with a token', async () => {
  const a = await account('sp');
  const sent = await a.conn.request({ t: 'sup_send', text: 'help' });
  assert.equal(typeof sent.id, 'number');
  assert.equal((await a.conn.request({ t: 'sup_send', text: 'x'.repeat(2001) })).code, 'bad_request');
  await control('support_answer', { user: a.name, text: 'answer' });
  assert.deepEqual(await a.conn.next(), { t: 'eph', from: 'ombrel', d: { k: 'support' } });
  const { items } = await a.conn.request({ t: 'sup_get', after: 0 });
  assert.deepEqual(items.map((i) => [i.admin, i.text]), [[false, 'help'], [true, 'answer']]);
  assert.ok(items[1].id > items[0].id && items[0].ts > 0);
  await control('inject', { t: 'sup_send', code: 'rate_limited', user: a.name });
  assert.equal((await a.conn.request({ t: 'sup_send', text: 'again' })).code, 'rate_limited');

  const ok = await oneShot({ t: 'sup_anon', user: 'someone', text: 'I lost my password' });
  assert.equal(ok.t, 'sup_ok');
  const { convs } = await control('support_list');
  const conv = convs.find((c) => c.anon && c.user === 'someone');
  await control('support_answer', { conv: conv.conv, text: 'here is your code' });
  const got = await oneShot({ t: 'sup_anon_get', token: ok.token });
  assert.equal(got.t, 'sup');
  assert.deepEqual(got.items.map((i) => i.text), ['I lost my password', 'here is your code']);
  assert.equal((await oneShot({ t: 'sup_anon_get', token: 'nope' })).code, 'not_found');
  a.conn.destroy();
});

test('updates are served in chunks whose digest matches', async () => {
  const a = await account('up');
  assert.deepEqual(await a.conn.request({ t: 'upd_info' }), { t: 'ok', tester: false, info: null });
  assert.equal((await a.conn.request({ t: 'upd_get', i: 0 })).code, 'no_update');
  const file = crypto.randomBytes(262144 * 2 + 10);
  await control('publish_update', { version: '10.47', notes: 'one\ntwo', ch: '', data: file.toString('base64') });
  const { info } = await a.conn.request({ t: 'upd_info' });
  assert.deepEqual([info.version, info.nchunks, info.size, info.notes], ['10.47', 3, file.length, 'one\ntwo']);
  const hash = crypto.createHash('sha256');
  for (let i = 0; i < info.nchunks; i += 1) hash.update(Buffer.from((await a.conn.request({ t: 'upd_get', i })).d, 'base64'));
  assert.equal(hash.digest('hex'), info.sha);
  assert.equal((await a.conn.request({ t: 'upd_get', i: 3 })).code, 'bad_update');

  await control('publish_update', { version: '10.48', ch: 'beta', data: file.toString('base64'), missing: 1 });
  assert.equal((await a.conn.request({ t: 'upd_info' })).info, null, 'a test release is for testers');
  await control('flags', { user: a.name, tester: true });
  const beta = await a.conn.request({ t: 'upd_info' });
  assert.deepEqual([beta.tester, beta.info.version, beta.info.ch], [true, '10.48', 'beta']);
  assert.equal((await a.conn.request({ t: 'upd_get', i: 1 })).code, 'update_incomplete');
  for (const code of ['update_corrupt', 'bad_update']) {
    await control('inject', { t: 'upd_get', code, user: a.name });
    assert.equal((await a.conn.request({ t: 'upd_get', i: 0 })).code, code);
  }
  await control('publish_update', { clear: true });
  a.conn.destroy();
});

// The server's publisher key: printed at start and kept in publisher.key (0600).
function publisherKey() {
  const pem = fs.readFileSync(path.join(process.env.DEVSERVER_DATA, 'publisher.key'));
  assert.equal(fs.statSync(path.join(process.env.DEVSERVER_DATA, 'publisher.key')).mode & 0o777, 0o600);
  const key = crypto.createPublicKey(crypto.createPrivateKey(pem));
  assert.equal(key.export({ format: 'der', type: 'spki' }).subarray(-32).toString('base64'), process.env.DEVSERVER_PUBLISHER);
  return key;
}

test('an update carries the publisher\'s signature of what was released, then spoiled as asked', async () => {
  const key = publisherKey();
  const a = await account('us');
  const file = crypto.randomBytes(262144 + 100);
  const sha = crypto.createHash('sha256').update(file).digest('hex');
  const signed = `vusk-update|10.47|${file.length}|${sha}|beta`;
  const served = async () => {
    const { info } = await a.conn.request({ t: 'upd_info' });
    const parts = [];
    for (let i = 0; i < info.nchunks; i += 1) parts.push(Buffer.from((await a.conn.request({ t: 'upd_get', i })).d, 'base64'));
    return { info, bytes: Buffer.concat(parts) };
  };
  await control('flags', { user: a.name, tester: true });
  const flipped = Buffer.from(file);
  flipped[300] ^= 0xff;
  const cases = [
    ['as released', {}, file],
    ['a byte flipped after signing', { tamper: 300 }, flipped],
    ['bytes cut after signing', { truncate: 150 }, file.subarray(0, file.length - 150)],
  ];
  for (const [what, spoil, bytes] of cases) {
    await control('publish_update', { version: '10.47', ch: 'beta', data: file.toString('base64'), ...spoil });
    const got = await served();
    assert.deepEqual([got.info.size, got.info.sha, got.info.ch], [file.length, sha, 'beta'], what);
    assert.ok(crypto.verify(null, Buffer.from(signed), key, Buffer.from(got.info.sig, 'base64')), what);
    assert.ok(got.bytes.equals(bytes), what);
  }
  await control('publish_update', { version: '10.47', data: file.toString('base64'), sig: 'AAAA', nchunks: 0 });
  const { info } = await a.conn.request({ t: 'upd_info' });
  assert.deepEqual([info.sig, info.nchunks], ['AAAA', 0]);
  for (const bad of [{ tamper: file.length }, { truncate: file.length }]) {
    await assert.rejects(control('publish_update', { version: '10.47', data: file.toString('base64'), ...bad }));
  }
  await control('publish_update', { clear: true });
  assert.equal((await a.conn.request({ t: 'upd_info' })).info, null);
  a.conn.destroy();
});

test('device linking: qr_get waits until every piece is stored', async () => {
  const old = await account('qr');
  const made = await oneShot({ t: 'qr_new', pub: x25519Pub() });
  assert.equal(made.t, 'qr_sid');
  assert.match(made.sid, /^[A-Za-z0-9_-]{8,24}$/);
  const sid = made.sid;
  const parts = ['a'.repeat(150000), 'b'.repeat(150000), 'c'];
  assert.deepEqual(await oneShot({ t: 'qr_get', sid, i: 0 }), { t: 'qr_wait' });
  for (let i = 0; i < parts.length; i += 1) {
    if (i > 0) assert.deepEqual(await oneShot({ t: 'qr_get', sid, i: 0 }), { t: 'qr_wait' }, `after ${i} pieces`);
    assert.deepEqual(await old.conn.request({ t: 'qr_put', sid, i, total: parts.length, d: parts[i] }), { t: 'ok' });
  }
  for (let i = 0; i < parts.length; i += 1) assert.deepEqual(await oneShot({ t: 'qr_get', sid, i }), { t: 'qr_part', d: parts[i], total: 3 });
  // An approval tried again starts over from piece 0, with its own number of pieces.
  const retry = (await oneShot({ t: 'qr_new', pub: x25519Pub() })).sid;
  await old.conn.request({ t: 'qr_put', sid: retry, i: 0, total: 3, d: 'x' });
  await old.conn.request({ t: 'qr_put', sid: retry, i: 0, total: 2, d: 'y' });
  assert.deepEqual(await oneShot({ t: 'qr_get', sid: retry, i: 0 }), { t: 'qr_wait' });
  await old.conn.request({ t: 'qr_put', sid: retry, i: 1, total: 2, d: 'z' });
  assert.deepEqual(await oneShot({ t: 'qr_get', sid: retry, i: 1 }), { t: 'qr_part', d: 'z', total: 2 });
  assert.equal((await oneShot({ t: 'qr_get', sid: 'AAAAAAAAAAAAAAAA', i: 0 })).code, 'not_found');
  assert.equal((await old.conn.request({ t: 'qr_put', sid: 'AAAAAAAAAAAAAAAA', i: 0, total: 1, d: 'x' })).code, 'not_found');
  const other = (await oneShot({ t: 'qr_new', pub: x25519Pub() })).sid;
  const bad = [{ i: 0, total: 41 }, { i: 2, total: 3 }, { i: 0, total: 1, d: 'x'.repeat(150001) }];
  for (const b of bad) assert.equal((await old.conn.request({ t: 'qr_put', sid: other, d: 'x', ...b })).code, 'bad_request', JSON.stringify(b).slice(0, 60));
  assert.equal((await oneShot({ t: 'qr_new', pub: 'short' })).code, 'bad_request');
  // The new device asks whose keys the packet names on a connection of its own.
  const keys = await oneShot({ t: 'lookup', user: old.name });
  assert.deepEqual([keys.t, keys.user, keys.sign_pub], ['keys', old.name, old.id.signPub]);
  assert.equal((await oneShot({ t: 'lookup', user: 'nosuchname1' })).code, 'unknown_user');
  // Sessions live at least the 290 s the new device polls.
  await control('advance_time', { seconds: 295 });
  assert.equal((await oneShot({ t: 'qr_get', sid, i: 0 })).t, 'qr_part');
  old.conn.destroy();
});
