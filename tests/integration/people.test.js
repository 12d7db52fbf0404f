// The people actions through the development server, with accounts logged in by the controller's
// own "login" action: profiles and what the server sends of them, privacy between two accounts,
// public usernames, groups, contacts and blocks, and every refusal in the user's words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { DevServer, uniqueName, waitFor } from './support.js';
import { loginBody, openController } from './supervised.js';
import { NEED_LOGIN } from '../../web/src/app/controller.js';
import { PROFILE_FAILED_LOG } from '../../web/src/app/profiles.js';
import {
  BAD_AVATAR, BAD_COVER, LOOK_OWNER_ONLY, NEED_GROUP_NAME, NO_GROUP, NO_SELF_BLOCK, NO_SUCH_CONTACT, PEOPLE_ACTIONS,
  PERSON_NOT_FOUND, UNKNOWN_OP,
} from '../../web/src/app/people_actions.js';
import { OWNER_ONLY } from '../../web/src/app/engine_groups.js';

const server = DevServer.shared();

const PNG = `data:image/png;base64,${Buffer.from('a small picture').toString('base64')}`;
const CARD = { title: 'Партнёр', text: 'Скидка', logo: '', url: 'https://example.org', code: 'X1' };

// A controller logged in by its own action, with every request of its engine kept in `sent`.
async function person(prefix) {
  const node = await openController();
  const name = uniqueName(prefix);
  await node.ctl.call('login', loginBody(name, server));
  const sent = [];
  const request = node.ctl.c.request.bind(node.ctl.c);
  node.ctl.c.request = (msg, timeout) => {
    sent.push(msg);
    return request(msg, timeout);
  };
  // As the interface receives it: plain JSON.
  const call = (action, body = {}) => node.ctl.call(action, body).then((r) => JSON.parse(JSON.stringify(r)));
  const sentOf = (t) => sent.filter((m) => m.t === t);
  return { ...node, name, sent, sentOf, call };
}

const failure = (p) => p.then((v) => assert.fail(`expected a failure, got ${JSON.stringify(v)}`), (e) => e.message);
const freshUname = () => `u${crypto.randomBytes(6).toString('hex')}`;
// What another account reads of `who`'s profile.
const profileOf = async (reader, who) => (await reader.call('profiles', { users: [who.name] }))[who.name];

test('a profile goes out with its three fields and only the optional keys given', async () => {
  const [a, b] = [await person('pa'), await person('pb')];
  const uname = freshUname();
  await a.ctl.c.setProfile('Алиса', 'о себе', PNG, { uname, frame: 'gold', bogus: 'x', t: 'profiles' });
  assert.deepEqual(a.sentOf('set_profile').at(-1), { t: 'set_profile', display: 'Алиса', about: 'о себе', avatar: PNG, uname, frame: 'gold' });

  // Cut to 32 code points before the blanks around it are trimmed.
  const emoji = '🙂'.repeat(40);
  await a.call('profile_set', { display: `  ${emoji}\u200b `, about: ' кто я\u202e ', avatar: PNG, ncolor: '#112233', estatus: ' ⭐\u2060 ', cover: 'p:sea' });
  assert.deepEqual(a.sentOf('set_profile').at(-1), {
    t: 'set_profile', display: '🙂'.repeat(30), about: 'кто я', avatar: PNG, ncolor: '#112233', estatus: '⭐', cover: 'p:sea',
  });
  const seen = await profileOf(b, a);
  assert.deepEqual(
    [seen.name, seen.display, seen.about, seen.avatar, seen.uname, seen.frame, seen.ncolor, seen.cover],
    [a.name, '🙂'.repeat(30), 'кто я', PNG, uname, 'gold', '#112233', 'p:sea'],
    'the keys left out stay as the server had them',
  );
  const found = await b.call('find_users', { q: ` ${uname.toUpperCase()}` });
  assert.deepEqual(found.map((r) => [r.name, r.uname]), [[a.name, uname]]);
});

test('refused pictures and fields leave the server\'s profile as it was', async () => {
  const [a, b] = [await person('pa'), await person('pb')];
  await a.call('profile_set', { display: 'Первое', about: '', avatar: PNG, cover: 'p:sea' });
  const before = await profileOf(b, a);
  const long = `data:image/png;base64,${'A'.repeat(60_000)}`;
  const cases = [
    [{ avatar: 'https://example.org/me.png' }, BAD_AVATAR],
    [{ avatar: 'data:image/svg+xml;base64,PHN2Zz4=' }, BAD_AVATAR],
    [{ avatar: PNG, cover: 'http://example.org/c.png' }, BAD_COVER],
    [{ avatar: PNG, cover: 'p:Sea' }, BAD_COVER],
    [{ avatar: long }, 'Ошибка сервера: bad_request'],
    [{ avatar: PNG, uname: 'ab' }, 'Имя: латиница, цифры и _, от 4 до 32 знаков, начинается с буквы.'],
    [{ avatar: PNG, pbg: 'b:stars' }, 'Фон профиля пока доступен только тестировщикам Tolva.'],
  ];
  const sets = a.sentOf('set_profile').length;
  for (const [fields, text] of cases) {
    assert.equal(await failure(a.call('profile_set', { display: 'Второе', about: 'x', ...fields })), text, JSON.stringify(fields).slice(0, 80));
  }
  assert.equal(a.sentOf('set_profile').length - sets, 3, 'only what passed the local checks reached the server');
  assert.deepEqual(await profileOf(b, a), before);

  const taken = freshUname();
  await b.call('profile_set', { display: 'b', about: '', uname: taken });
  assert.equal(await failure(a.call('profile_set', { display: 'x', about: '', uname: taken })), 'Это имя уже занято.');
  await server.control('flags', { user: a.name, no_profile: true });
  assert.equal(await failure(a.call('profile_set', { display: 'x', about: '' })), 'Администратор запретил тебе менять профиль.');
  assert.deepEqual(await profileOf(b, a), before);
});

test('a username check and the partner card read "bad_request" as nothing to say', async () => {
  const [a, b] = [await person('pa'), await person('pb')];
  const uname = freshUname();
  await b.call('profile_set', { display: 'b', about: '', uname });
  assert.deepEqual(await a.ctl.c.unameCheck(freshUname()), { ok: true, why: '' }, 'a reply without why');
  assert.deepEqual(await a.call('uname_check', { uname }), { ok: false, why: 'taken' });
  assert.deepEqual(await a.call('uname_check', { uname: '1x' }), { ok: false, why: 'bad' });
  await server.control('inject', { t: 'uname_check', code: 'bad_request', count: 2, user: a.name });
  assert.equal(await a.ctl.c.unameCheck(uname), null);
  assert.deepEqual(await a.call('uname_check', { uname }), { ok: true, why: '' });
  await server.control('inject', { t: 'uname_check', code: 'rate_limited', user: a.name });
  assert.equal(await failure(a.call('uname_check', { uname })), 'Слишком часто. Подожди несколько секунд.');

  try {
    await server.control('partner_card', { p: null });
    assert.deepEqual(await a.call('partner'), { p: null });
    await server.control('partner_card', { p: CARD });
    assert.deepEqual(await a.call('partner'), { p: CARD });
    await server.control('inject', { t: 'partner', code: 'bad_request', count: 2, user: a.name });
    assert.equal(await a.ctl.c.partner(), null);
    assert.deepEqual(await a.call('partner'), { p: null });
  } finally {
    await server.control('partner_card', { p: null });
  }
});

// Each form of a name as a user may type it, turned into the name it stands for.
const FORMS = [
  ['capitals, blanks and two at signs', (n) => `  @@${n.toUpperCase()} `],
  ['a tab, one at sign and a line break', (n) => `\t@${n}\n`],
  ['first letter a capital', (n) => `${n[0].toUpperCase()}${n.slice(1)}`],
  ['as it is', (n) => n],
];

test('names with capitals, blanks and leading at signs reach every action in their plain form', async (t) => {
  const [a, b, c] = [await person('pa'), await person('pb'), await person('pc')];
  for (const [what, form] of FORMS) {
    await t.test(what, async () => {
      const [bb, cc] = [form(b.name), form(c.name)];
      assert.deepEqual(await a.call('open_chat', { name: bb }), { key: `@${b.name}`, name: b.name });
      assert.deepEqual(await a.call('contact_set', { name: bb }), { name: b.name });
      assert.deepEqual(await a.call('contacts'), { list: [b.name] });
      assert.deepEqual(await a.call('contact_set', { name: bb, on: false }), { name: b.name });
      assert.deepEqual(await a.call('contacts'), { list: [] });

      await a.call('block', { name: bb });
      assert.deepEqual((await a.call('privacy_get')).loc.blocked, [b.name]);
      await a.call('block', { name: bb, on: false });
      assert.deepEqual((await a.call('privacy_get')).loc.blocked, []);
      assert.equal(await failure(a.call('block', { name: form(a.name) })), NO_SELF_BLOCK);

      const { key } = await a.call('create_group', { name: '  Друзья  ', members: `${bb}, ,${form(a.name)},${bb}` });
      const members = () => a.ctl.c.groups[key.slice(1)].members;
      assert.deepEqual(members(), [a.name, b.name].sort());
      assert.equal(a.ctl.c.groups[key.slice(1)].name, 'Друзья');
      const gid = key.slice(1);
      assert.deepEqual(await a.call('group_op', { op: 'add', gid, arg: `${cc}, ${bb}` }), { errors: {} });
      assert.deepEqual(members(), [a.name, b.name, c.name].sort());
      assert.deepEqual(await a.call('group_op', { op: 'remove', gid, arg: cc }), { errors: {} });
      assert.deepEqual(members(), [a.name, b.name].sort());
      assert.deepEqual(await a.call('group_op', { op: 'add', gid, arg: form(a.name) }), { errors: {} });
      assert.deepEqual(members(), [a.name, b.name].sort(), 'the own name is never added twice');
    });
  }
});

test('every refusal of the people actions reads as its text', async () => {
  const [a, b] = [await person('pa'), await person('pb')];
  const { key } = await a.call('create_group', { name: 'Г', members: b.name });
  const gid = key.slice(1);
  await waitFor(() => b.ctl.c.groups[gid], 'the group at the member');
  const cases = [
    [a, 'group_op', { op: 'kick', gid, arg: b.name }, UNKNOWN_OP],
    [a, 'group_op', { op: 'add', gid: 'ffffffffffffffff', arg: b.name }, NO_GROUP],
    [b, 'group_op', { op: 'add', gid, arg: 'someone' }, OWNER_ONLY],
    [a, 'group_op', { op: 'leave', gid }, 'владелец не может выйти: удалите участников или передайте группу'],
    [a, 'create_group', { name: '   ', members: b.name }, NEED_GROUP_NAME],
    [a, 'group_look', { chat: '#ffffffffffffffff', look: {} }, NO_GROUP],
    [b, 'group_look', { chat: key, look: { e: '🔥' } }, LOOK_OWNER_ONLY],
    [a, 'profile_set', { avatar: 'https://example.org/a.png' }, BAD_AVATAR],
    [a, 'profile_set', { cover: 'cover.png' }, BAD_COVER],
    [a, 'block', { name: a.name.toUpperCase() }, NO_SELF_BLOCK],
    [a, 'contact_set', { name: '' }, NO_SUCH_CONTACT],
    [a, 'contact_set', { name: ` @${a.name}` }, NO_SUCH_CONTACT],
    [a, 'contact_set', { name: uniqueName('nobody') }, PERSON_NOT_FOUND],
    [a, 'open_chat', { name: uniqueName('nobody') }, 'Такого пользователя нет на сервере.'],
  ];
  for (const [who, action, body, text] of cases) {
    assert.equal(await failure(who.call(action, body)), text, `${action} ${JSON.stringify(body)}`);
  }
  assert.deepEqual(await a.call('group_look', { chat: gid, look: { e: '🔥' } }), { errors: {} }, 'the "#" may be left out');
  assert.deepEqual(await a.call('peer', { chat: key }), { group: true, members: [a.name, b.name].sort(), owner: a.name, look: { e: '🔥' } });
  assert.deepEqual(await a.call('peer', { chat: '#ffffffffffffffff' }), {});
  assert.deepEqual(await a.call('peer', { chat: `@${b.name}` }), { group: false, fp: a.ctl.c.safetyNumberOf(b.name) });
  assert.match(a.ctl.c.safetyNumberOf(b.name), /\d/);
  assert.deepEqual(await a.call('peer', { chat: '@nobody_known' }), { group: false, fp: null });

  const out = await openController();
  for (const [action] of PEOPLE_ACTIONS) assert.equal(await failure(out.ctl.call(action, {})), NEED_LOGIN, action);
});

test('privacy between two accounts: last seen, picture and search hidden, only changed fields sent', async () => {
  const [a, b] = [await person('pa'), await person('pb')];
  await a.call('profile_set', { display: 'A', about: 'обо мне', avatar: PNG });
  await b.call('open_chat', { name: a.name });
  const loc = { blocked: [], autodel: 0, strangers: false };
  assert.deepEqual(await a.call('privacy_get'), { srv: { seen: 'all', photo: 'all', about: 'all', bday: 'all', find: 'all', inactive: 12 }, loc });

  let pres = await b.call('presence');
  assert.deepEqual(Object.keys(pres).sort(), [a.name, b.name].sort());
  assert.equal(pres[a.name].online, true);
  assert.ok(pres[a.name].last_seen > 0);
  assert.equal((await profileOf(b, a)).avatar, PNG);
  assert.deepEqual((await b.call('find_users', { q: a.name })).map((r) => r.name), [a.name]);

  const steps = [
    [{ seen: 'none' }, async () => {
      pres = await b.call('presence');
      assert.equal(pres[a.name].last_seen, undefined);
      assert.ok(pres[b.name].last_seen > 0, 'the own time stays');
    }],
    [{ photo: 'none' }, async () => {
      assert.equal((await profileOf(b, a)).avatar, '');
      assert.equal((await profileOf(a, a)).avatar, PNG, 'the owner still sees it');
    }],
    [{ find: 'none', inactive: 6 }, async () => {
      assert.deepEqual(await b.call('find_users', { q: a.name }), []);
    }],
  ];
  for (const [change, check] of steps) {
    assert.deepEqual(await a.call('privacy_set', { srv: change }), {});
    assert.deepEqual(a.sentOf('set_privacy').at(-1), { t: 'set_privacy', priv: change });
    await check();
  }
  assert.deepEqual((await a.call('privacy_get')).srv, { seen: 'none', photo: 'none', about: 'all', bday: 'all', find: 'none', inactive: 6 });

  const sets = a.sentOf('set_privacy').length;
  await a.call('privacy_set', { loc: { autodel: '7', strangers: true, blocked: ['x'] } });
  assert.equal(a.sentOf('set_privacy').length, sets, 'a local change asks the server nothing');
  assert.deepEqual((await a.call('privacy_get')).loc, { blocked: [], autodel: 7, strangers: true });
  assert.equal(await failure(a.call('privacy_set', { srv: { inactive: 5 }, loc: { autodel: 1 } })), 'Ошибка сервера: bad_request');
  assert.equal((await a.call('privacy_get')).loc.autodel, 7, 'a refused server part leaves the local part');
});

test('open_chat finds a public username only when no account has that name', async () => {
  // c's username is b's account name; c's name sorts first in the server's search results.
  const c = await person('pa');
  const b = await person('pz');
  const a = await person('pm');
  await c.call('profile_set', { display: 'c', about: '', uname: b.name });
  const uname = freshUname();
  await b.call('profile_set', { display: 'b', about: '', uname });

  assert.deepEqual(await a.call('open_chat', { name: `@${uname.toUpperCase()}` }), { key: `@${b.name}`, name: b.name });
  assert.deepEqual(await a.call('open_chat', { name: b.name }), { key: `@${b.name}`, name: b.name });
  await server.control('inject', { t: 'lookup', code: 'rate_limited', user: a.name });
  assert.equal(await failure(a.call('open_chat', { name: b.name })), 'Слишком часто. Подожди несколько секунд.');
  assert.equal(a.sentOf('find_users').length, 1, 'only the unknown name was searched');
  assert.deepEqual(await a.call('contact_set', { name: b.name }), { name: b.name }, 'the account of the name, not the username');
  assert.deepEqual(await c.call('contact_set', { name: uname }), { name: b.name });

  await a.call('delete_chat', { chat: `@${b.name}`, everyone: false });
  assert.ok(!(await a.call('chats')).some((r) => r.key === `@${b.name}`));
  await a.call('open_chat', { name: b.name });
  assert.ok((await a.call('chats')).some((r) => r.key === `@${b.name}`), 'an opened chat comes back into the list');
  assert.equal(a.ctl.c.meta[`@${b.name}`], undefined);
});

test('profiles asks at most 60 names, one request each, and one failing name leaves the rest', async () => {
  const [a, b, c] = [await person('pa'), await person('pb'), await person('pc')];
  await b.call('profile_set', { display: 'Бэ', about: '', ncolor: '#AbCdEf' });
  await c.call('profile_set', { display: 'Цэ', about: '' });
  assert.deepEqual(await a.call('profiles', { users: [] }), {});
  assert.equal(a.sentOf('profiles').length, 0, 'an empty list asks nothing');

  const unknown = Array.from({ length: 59 }, (_, i) => `nobody${i}_x`);
  const asked = a.sentOf('profiles').length;
  const got = await a.call('profiles', { users: [b.name, ...unknown, c.name] });
  assert.deepEqual(a.sentOf('profiles').slice(asked).map((m) => m.users), [[b.name], ...unknown.map((n) => [n])]);
  assert.deepEqual(Object.keys(got), [b.name]);
  assert.equal(got[b.name].ncolor, '#AbCdEf');

  const lines = a.lines.length;
  await server.control('inject', { t: 'profiles', code: 'rate_limited', count: 1, user: a.name });
  const rest = await a.call('profiles', { users: [b.name, c.name, a.name] });
  assert.deepEqual(Object.keys(rest).sort(), [a.name, c.name].sort());
  assert.equal(rest[c.name].display, 'Цэ');
  assert.deepEqual(a.lines.slice(lines).filter((l) => l.includes(PROFILE_FAILED_LOG)), [`${PROFILE_FAILED_LOG}${b.name}: rate_limited`]);

  await server.control('inject', { t: 'profiles', code: 'rate_limited', count: 2, user: a.name });
  assert.equal(await failure(a.call('profiles', { users: [b.name, c.name] })), 'Слишком часто. Подожди несколько секунд.');
});
