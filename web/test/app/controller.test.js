import '../support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ACTIONS, AppController, BAD_ACCOUNT_NAME, BAD_URL, NEED_LOGIN, NO_SUCH_ACTION, publishPageApi,
} from '../../src/app/controller.js';
import { CHAT_ACTIONS } from '../../src/app/chat_actions.js';
import { LOGIN_ACTIONS } from '../../src/app/login.js';
import { PEOPLE_ACTIONS } from '../../src/app/people_actions.js';
import { SETTINGS_ACTIONS } from '../../src/app/settings_files.js';
import { LINK_ACTIONS } from '../../src/app/device_link.js';
import { SUPPORT_ACTIONS } from '../../src/app/support.js';
import { UPDATER_ACTIONS } from '../../src/app/updater.js';
import { FILE_ACTIONS } from '../../src/app/file_actions.js';
import { STICKER_ACTIONS } from '../../src/app/own_stickers.js';
import { UserError } from '../../src/app/error_text.js';
import { KeyChanged, ServerError } from '../../src/core/errors.js';
import { Host } from '../../src/bridge/host.js';
import { FakeBridge } from '../support/fakes.js';

// A controller over a real Host whose native commands `handlers` answer; its log lines are kept.
function controllerWith(handlers = {}, options) {
  const lines = [];
  const bridge = new FakeBridge(handlers);
  const host = new Host(bridge, null, { log: (line) => lines.push(line) });
  return { ctl: new AppController(host, options), lines, bridge };
}

const settled = async (p) => {
  let done = false;
  p.then(() => (done = true), () => (done = true));
  await new Promise((r) => setImmediate(r));
  return done;
};

const userFailure = async (p) => {
  const e = await p.then(() => assert.fail('expected a failure'), (x) => x);
  assert.ok(e instanceof UserError, `a UserError, not ${e}`);
  return e.message;
};

test('an action outside the table is unknown and not logged, whatever the name', async () => {
  const { ctl, lines } = controllerWith();
  for (const name of ['connect', 'call', 'need', 'constructor', '__proto__', 'toString', 'r_events', 'EVENTS', '', undefined]) {
    assert.equal(await userFailure(ctl.call(name, {})), NO_SUCH_ACTION, String(name));
  }
  assert.deepEqual(lines, []);
  const tables = [
    ...CHAT_ACTIONS, ...LOGIN_ACTIONS, ...PEOPLE_ACTIONS, ...SETTINGS_ACTIONS, ...LINK_ACTIONS, ...SUPPORT_ACTIONS,
    ...UPDATER_ACTIONS, ...FILE_ACTIONS, ...STICKER_ACTIONS,
  ].map(([name]) => name);
  const own = [...ACTIONS.keys()].filter((name) => !tables.includes(name));
  assert.deepEqual(own.sort(), ['events', 'open_url']);
  assert.ok(![...ACTIONS.keys()].some((name) => name.startsWith('r_') || name === 'connect'));
});

test('an action called without a body receives an empty object', async () => {
  const bodies = [];
  const { ctl } = controllerWith({}, { actions: new Map([['echo', (c, body) => (bodies.push(body), 'ok')]]) });
  assert.equal(await ctl.call('echo'), 'ok');
  await ctl.call('echo', { a: 1 });
  assert.deepEqual(bodies, [{}, { a: 1 }]);
});

test('a failing action is logged by name and kind, on one line, and fails with the user text', async () => {
  const failWith = (failure) => () => Promise.reject(failure);
  const multiline = new ServerError('x\n2024-01-01 00:00:00 [login] forged');
  const cases = [
    ['login', new UserError('Введи имя.'), '[login] Error: Введи имя.', 'Введи имя.'],
    ['send', new ServerError('queue_full'), '[send] ServerError: queue_full', 'У получателя переполнена очередь.'],
    ['send', new KeyChanged('bob'), '[send] KeyChanged: bob', 'У «bob» изменился ключ! Возможна подмена. Сверь отпечаток лично или по звонку.'],
    ['state', new TypeError('boom'), '[state] Error: boom', 'boom'],
    ['state', 'plain text failure', '[state] plain text failure', 'plain text failure'],
    ['send', multiline, '[send] ServerError: x 2024-01-01 00:00:00 [login] forged', `Ошибка сервера: ${multiline.code}`],
    ['state', 'one\r\ntwo', '[state] one  two', 'one\r\ntwo'],
  ];
  for (const [action, failure, line, text] of cases) {
    const { ctl, lines } = controllerWith({}, { actions: new Map([[action, failWith(failure)]]) });
    assert.equal(await userFailure(ctl.call(action)), text, line);
    assert.deepEqual(lines, [line]);
  }
});

test('the periodic actions fail without a log line', async () => {
  for (const action of ['events', 'typing', 'presence', 'net']) {
    const { ctl, lines } = controllerWith({}, { actions: new Map([[action, () => Promise.reject(new Error('offline'))]]) });
    assert.equal(await userFailure(ctl.call(action)), 'offline');
    assert.deepEqual(lines, [], action);
  }
});

test('a failing native command inside an action is logged with its bare text', async () => {
  const { ctl, lines, bridge } = controllerWith({
    open_url: () => {
      throw 'bad_url';
    },
  });
  assert.equal(await userFailure(ctl.call('open_url', { url: 'https://example.org/{x}' })), 'bad_url');
  assert.deepEqual(bridge.calls, [['open_url', { url: 'https://example.org/{x}' }]]);
  assert.deepEqual(lines, ['[open_url] bad_url']);
});

test('"open_url" passes a plain https address on and refuses every other', async () => {
  const { ctl, bridge } = controllerWith({ open_url: () => null });
  const ok = `https://${'a'.repeat(292)}`;
  assert.equal(ok.length, 300);
  assert.deepEqual(await ctl.call('open_url', { url: ok }), {});
  assert.deepEqual(await ctl.call('open_url', { url: 'https://x' }), {});
  const refused = ['http://example.org', 'https://exa mple.org', `${ok}a`, 'https://', 'https://a"b', "https://a'b",
    'https://a<b', 'https://a>b', 'https://a\tb', 'https://a\u00a0b', ' https://a', 'HTTPS://a', '', undefined, 5];
  for (const url of refused) assert.equal(await userFailure(ctl.call('open_url', { url })), BAD_URL, String(url));
  assert.deepEqual(bridge.calls.map(([, args]) => args.url), [ok, 'https://x']);
});

test('"events" returns everything queued at once, in order, and a second call then waits', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { ctl } = controllerWith();
  ctl.push({ t: 'a' });
  ctl.onEvent({ ev: 'msg', chat: '@bob', msg: { id: '1' } });
  ctl.onWarning('не удалось открыть сообщение');
  assert.deepEqual(await ctl.call('events'), [
    { t: 'a' },
    { ev: 'msg', t: 'msg', chat: '@bob', msg: { id: '1' } },
    { t: 'warn', text: 'не удалось открыть сообщение' },
  ]);
  const second = ctl.call('events');
  assert.equal(await settled(second), false);
  t.mock.timers.tick(500);
  assert.deepEqual(await second, []);
});

test('"events" on a quiet queue answers nothing after 500 ms, and a push ends the wait at once', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { ctl } = controllerWith();
  const quiet = ctl.call('events');
  t.mock.timers.tick(499);
  assert.equal(await settled(quiet), false);
  t.mock.timers.tick(1);
  assert.deepEqual(await quiet, []);
  assert.equal(ctl.wake, null);

  const woken = ctl.call('events');
  t.mock.timers.tick(100);
  assert.equal(await settled(woken), false);
  ctl.push({ t: 'chats' });
  assert.deepEqual(await woken, [{ t: 'chats' }]);
  assert.deepEqual(ctl.queue, []);
  t.mock.timers.tick(400); // the first wait's timer runs out without effect
  assert.deepEqual(ctl.queue, []);
});

test('only the latest waiting "events" call is woken; the earlier one ends after its own wait', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { ctl } = controllerWith();
  const earlier = ctl.call('events');
  t.mock.timers.tick(300);
  const later = ctl.call('events');
  t.mock.timers.tick(200);
  assert.deepEqual(await earlier, []);
  assert.equal(await settled(later), false);
  ctl.push({ t: 'support' });
  assert.deepEqual(await later, [{ t: 'support' }], 'the earlier call ending left the later one wakeable');
});

test('an item pushed before the queue is replaced at logout is not delivered', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { ctl } = controllerWith();
  ctl.push({ t: 'msg' });
  ctl.queue = [];
  const after = ctl.call('events');
  t.mock.timers.tick(500);
  assert.deepEqual(await after, []);
});

test('need gives the logged-in account or refuses', () => {
  const { ctl } = controllerWith();
  assert.throws(() => ctl.need(), (e) => e instanceof UserError && e.message === NEED_LOGIN);
  ctl.c = { name: 'alice' };
  assert.equal(ctl.need(), ctl.c);
});

test('readJson reads nothing from a missing, unreadable or damaged file; writeJson writes compact JSON', async () => {
  const files = new Map([['ok.json', '{"a": [1, 2]}'], ['bad.json', '{"a": '], ['proto.json', '{"__proto__": 1}']]);
  const { ctl } = controllerWith({
    fs_read_text: ({ rel }) => {
      if (rel === 'locked.json') throw 'read failed';
      return files.get(rel) ?? null;
    },
    fs_write_text: ({ rel, text }) => void files.set(rel, text),
  });
  assert.deepEqual(await ctl.readJson('ok.json'), { a: [1, 2] });
  for (const rel of ['none.json', 'bad.json', 'locked.json']) assert.equal(await ctl.readJson(rel), null, rel);
  assert.deepEqual(Object.keys(await ctl.readJson('proto.json')), ['__proto__']);
  await ctl.writeJson('out.json', { a: [1, { b: 'в' }] });
  assert.equal(files.get('out.json'), '{"a":[1,{"b":"в"}]}');
});

test('writeJson passes a failed write to its caller', async () => {
  const { ctl } = controllerWith({
    fs_write_text: () => {
      throw 'disk full';
    },
  });
  await assert.rejects(ctl.writeJson('x.json', {}), { message: 'disk full' });
});

test('userDir gives a valid account name back as its folder and refuses any other', () => {
  const { ctl } = controllerWith();
  assert.equal(ctl.userDir('alice.b'), 'alice.b');
  for (const name of ['a', '../x', 'con', 'Alice', '']) {
    assert.throws(() => ctl.userDir(name), (e) => e instanceof UserError && e.message === BAD_ACCOUNT_NAME, name);
  }
});

test('the page API hands actions to the controller and fails with a plain error carrying the text', async () => {
  const { ctl } = controllerWith({}, {
    actions: new Map([
      ['ok', () => ({ done: true })],
      ['bad', () => Promise.reject(new ServerError('banned'))],
    ]),
  });
  const pageApi = {};
  publishPageApi(pageApi, ctl);
  assert.deepEqual(await pageApi.api('ok'), { done: true });
  for (const [action, text] of [['connect', NO_SUCH_ACTION], ['bad', 'Аккаунт заблокирован администратором. Если это ошибка — напиши в поддержку.']]) {
    const e = await pageApi.api(action).catch((x) => x);
    assert.equal(Object.getPrototypeOf(e), Error.prototype);
    assert.equal(e.message, text);
  }
});
