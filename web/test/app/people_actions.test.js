// What the development server cannot be made to do: replies that never come (the actions' own
// time limits, on mocked timers), replies that carry more than was asked, and received profiles
// that break their forms.
import '../support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AppController } from '../../src/app/controller.js';
import { SERVER_WAIT_MS, UNAME_WAIT_MS } from '../../src/app/people_actions.js';
import { engineOnFakeServer } from '../support/fake_server.js';

async function controllerOver(request) {
  const s = await engineOnFakeServer('alice', ['bob']);
  s.engine.request = request;
  const ctl = new AppController({ log: () => {} });
  ctl.c = s.engine;
  return { ctl, engine: s.engine };
}

const settled = async (p) => {
  let state = 'pending';
  p.then(() => (state = 'done'), (e) => (state = e.message));
  for (let i = 0; i < 5; i += 1) await new Promise((r) => setImmediate(r));
  return state;
};

test('each action that waits for the server gives "timeout" at its own limit, the request going on', async (t) => {
  const cases = [
    ['presence', {}, SERVER_WAIT_MS],
    ['profile_set', { display: 'a' }, SERVER_WAIT_MS],
    ['privacy_get', {}, SERVER_WAIT_MS],
    ['privacy_set', { srv: { seen: 'none' } }, SERVER_WAIT_MS],
    ['find_users', { q: 'bob' }, SERVER_WAIT_MS],
    ['profiles', { users: ['bob', 'carol'] }, SERVER_WAIT_MS],
    ['partner', {}, SERVER_WAIT_MS],
    ['uname_check', { uname: 'bobby' }, UNAME_WAIT_MS],
  ];
  assert.deepEqual([SERVER_WAIT_MS, UNAME_WAIT_MS], [15_000, 10_000]);
  // Opening an engine waits on real timers: every one is opened before the clock is mocked.
  const asked = [];
  const controllers = [];
  for (let i = 0; i < cases.length; i += 1) {
    controllers.push((await controllerOver(() => {
      asked[i] = (asked[i] ?? 0) + 1;
      return new Promise(() => {});
    })).ctl);
  }
  t.mock.timers.enable({ apis: ['setTimeout'] });
  for (const [i, [action, body, limit]] of cases.entries()) {
    const ctl = controllers[i];
    const call = ctl.call(action, body);
    t.mock.timers.tick(limit - 1);
    assert.equal(await settled(call), 'pending', action);
    t.mock.timers.tick(1);
    assert.equal(await settled(call), 'timeout', action);
    assert.ok(asked[i] > 0, `${action} asked the server`);
  }
});

test('a profiles reply counts only for the name it was asked about', async () => {
  const { engine } = await controllerOver(async (msg) => {
    const [name] = msg.users;
    const users = JSON.parse(`{"${name}": {"display": "${name}"}, "mallory": {"display": "подделка"}}`);
    return { t: 'ok', users };
  });
  const got = await engine.profiles(['bob', '__proto__', 'carol']);
  assert.deepEqual(Object.keys(got), ['bob', '__proto__', 'carol']);
  assert.deepEqual(Object.values(got).map((p) => p.display), ['bob', '__proto__', 'carol']);
  assert.equal(Object.getPrototypeOf(got), null);
});

test('received profiles and search results are cleaned before the interface sees them', async () => {
  const bad = { name: 'bob', display: 'Боб\u202e\u200b', ncolor: 'red', uname: 'Bob!', avatar: 'javascript:x', frame: 'ok1', pv: 3 };
  const { ctl } = await controllerOver(async (msg) => (msg.t === 'find_users' ? { users: [bad] } : { users: { bob: bad } }));
  const want = { name: 'bob', display: 'Боб', ncolor: '', uname: '', avatar: '', frame: 'ok1', pv: 3 };
  assert.deepEqual({ ...(await ctl.call('profiles', { users: ['bob'] })).bob }, want);
  assert.deepEqual((await ctl.call('find_users', { q: 'bob' })).map((r) => ({ ...r })), [want]);
});

test('a username answer without why, a partner reply without p and a search without a list', async () => {
  const replies = { uname_check: { t: 'ok', ok: 1 }, partner: { t: 'ok' }, find_users: { t: 'ok' } };
  const { ctl, engine } = await controllerOver(async (msg) => replies[msg.t]);
  assert.deepEqual(await engine.unameCheck('bobby'), { ok: true, why: '' });
  assert.deepEqual(await ctl.call('partner'), { p: null });
  assert.deepEqual(await ctl.call('find_users', { q: 'x' }), []);
});

