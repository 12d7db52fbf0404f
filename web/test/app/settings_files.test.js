import '../support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AccountEngine } from '../../src/app/account_engine.js';
import { NO_SAVED_LOGIN } from '../../src/app/login.js';
import { FALLBACK_FP_NEEDED } from '../../src/app/settings_files.js';
import { WRONG_PASSWORD_USER_TEXT } from '../../src/app/error_text.js';
import { nodeController, scriptEngines } from '../support/controller_node.js';

const failure = (p) => p.then(() => assert.fail('expected a failure'), (e) => e.message);
const form = (over) => ({ mode: 'login', name: 'ann', pw: 'longpassword', host: '127.0.0.1', port: '7001', ...over });

async function account(h, pw = 'longpassword') {
  const engine = await AccountEngine.open(h.host.platform, 'ann', 'ann', pw);
  engine.close();
}

// Logged in with the login remembered; then the data protection fails with `why`.
async function rememberedThenFailing(h, why) {
  await account(h);
  scriptEngines(h.ctl, {});
  await h.ctl.call('login', form({ remember: true }));
  h.bridge.failProtect = why;
}

test('a remembered login unprotects to the password and holds nothing readable', async () => {
  const h = await nodeController();
  try {
    await account(h);
    scriptEngines(h.ctl, {});
    await h.ctl.call('login', form({ remember: true }));
    const raw = await h.file('session.json');
    assert.ok(!raw.includes('longpassword') && !raw.includes(Buffer.from('longpassword').toString('base64')));
    assert.ok(!h.lines.some((l) => l.includes('longpassword')));
    const saved = JSON.parse(raw);
    assert.deepEqual(Object.keys(saved), ['user', 'host', 'port', 'pw']);
    const plain = await h.host.unprotect(Buffer.from(saved.pw, 'base64'));
    assert.equal(Buffer.from(plain).toString(), 'longpassword');
    assert.equal((await h.ctl.call('state')).logged, true);
  } finally {
    await h.done();
  }
});

test('a session.json another user protected is ignored and kept', async () => {
  const first = await nodeController();
  await account(first);
  scriptEngines(first.ctl, {});
  await first.ctl.call('login', form({ remember: true }));
  const raw = await first.file('session.json');
  first.ctl.watchId++;
  first.ctl.c.retire();
  const other = await nodeController({ key: 0x11, dataDir: first.dir });
  try {
    scriptEngines(other.ctl, {});
    assert.equal((await other.ctl.call('state')).saved, null);
    assert.equal(await failure(other.ctl.call('autologin')), NO_SAVED_LOGIN);
    assert.equal(await other.file('session.json'), raw);
  } finally {
    await other.done();
  }
});

test('a remembered password that no longer opens the vault is forgotten', async () => {
  const h = await nodeController();
  try {
    await account(h);
    scriptEngines(h.ctl, {});
    await h.ctl.call('login', form({ remember: true }));
    await h.ctl.call('change_password', { old: 'longpassword', new: 'another-pass' });
    const plain = await h.host.unprotect(Buffer.from(JSON.parse(await h.file('session.json')).pw, 'base64'));
    assert.equal(Buffer.from(plain).toString(), 'another-pass');
    // A remembered login written before the change: its password is now wrong.
    h.ctl.c.retire();
    await h.ctl.call('logout');
    await h.ctl.call('login', form({ pw: 'another-pass', remember: true }));
    const sealed = Buffer.from(await h.host.protect(Buffer.from('longpassword'))).toString('base64');
    await h.put('session.json', JSON.stringify({ user: 'ann', host: '127.0.0.1', port: 7001, pw: sealed }));
    assert.equal(await failure(h.ctl.call('autologin')), WRONG_PASSWORD_USER_TEXT);
    assert.equal(await h.file('session.json'), null);
  } finally {
    await h.done();
  }
});

test('a failed remember leaves no remembered login and warns with the native text', async () => {
  const h = await nodeController();
  try {
    await rememberedThenFailing(h, 'no keyring');
    await h.ctl.call('login', form({ remember: true }));
    assert.equal(await h.file('session.json'), null);
    assert.deepEqual(h.ctl.queue.at(-1), { t: 'warn', text: 'no keyring' });
    assert.ok(h.lines.includes('запомнить вход не удалось: no keyring'));
  } finally {
    await h.done();
  }
});

test('a damaged settings file reads as absent and is moved aside before it is written', async () => {
  const h = await nodeController();
  try {
    await h.put('server.json', '{"host": broken');
    const state = await h.ctl.call('state');
    assert.equal(state.last.user, undefined);
    await h.ctl.call('server_set', { host: ' example.test ', port: '' });
    assert.deepEqual(JSON.parse(await h.file('server.json')), { host: 'example.test', port: 7777, fp: '' });
    const aside = (await h.names()).filter((n) => n.startsWith('server.json.bad-'));
    assert.equal(aside.length, 1);
    assert.equal(await h.file(aside[0]), '{"host": broken');
  } finally {
    await h.done();
  }
});

test('a server fingerprint is stored without colons or blanks, in lower case', async () => {
  const h = await nodeController();
  try {
    const fp = 'AB'.repeat(32);
    const cases = [
      [fp.match(/../g).join(':'), fp.toLowerCase()],
      [` ${fp.slice(0, 32)} ${fp.slice(32)}\n`, fp.toLowerCase()],
      ['', ''],
    ];
    for (const [typed, stored] of cases) {
      await h.ctl.call('server_set', { host: 'h', port: '1', fp: typed });
      assert.equal(JSON.parse(await h.file('server.json')).fp, stored, typed);
    }
  } finally {
    await h.done();
  }
});

test('settings refusals change no file', async () => {
  const h = await nodeController();
  try {
    const cases = [
      ['server_set', { host: 'h', port: '12abc' }, 'Порт должен быть числом.'],
      ['server_set', { host: 'h', port: 70000 }, 'Порт должен быть числом от 1 до 65535.'],
      ['server_set', { host: ' ', port: '1' }, 'Впиши адрес сервера.'],
      ['server_set', { host: 'h', port: '1', fp: 'ab'.repeat(31) }, 'Отпечаток сервера — 64 шестнадцатеричные цифры.'],
      ['server_set', { host: 'h', port: '1', fp: 'zz'.repeat(32) }, 'Отпечаток сервера — 64 шестнадцатеричные цифры.'],
      ['fallback_set', { host: 'h', port: '1', fp: '' }, FALLBACK_FP_NEEDED],
      ['fallback_set', { host: 'h', port: '1', fp: 'ab'.repeat(31) }, FALLBACK_FP_NEEDED],
      ['code_request', { host: 'h', port: 'x' }, 'Порт сервера должен быть числом (открой «⚙ Сервер»).'],
      ['code_request', { host: '', port: '1' }, 'Не указан сервер (открой «⚙ Сервер»).'],
    ];
    for (const [action, body, text] of cases) assert.equal(await failure(h.ctl.call(action, body)), text, action);
    assert.deepEqual(await h.names(), []);
  } finally {
    await h.done();
  }
});

test('fallback and window settings: set, read, clear, other keys kept', async () => {
  const h = await nodeController();
  try {
    await h.ctl.call('fallback_set', { host: 'f', port: '', fp: 'AB'.repeat(32), invite: ' i ' });
    assert.deepEqual(await h.ctl.call('fallback_get'), { host: 'f', port: 7777, fp: 'AB'.repeat(32), invite: 'i' });
    await h.ctl.call('fallback_set', { host: ' ' });
    assert.deepEqual(await h.ctl.call('fallback_get'), {});
    assert.equal(await h.file('fallback.json'), null);
    await h.put('window.json', '{"x":1}');
    await h.ctl.call('win_set', { frame: true });
    assert.deepEqual(JSON.parse(await h.file('window.json')), { x: 1, frame: true });
    assert.deepEqual(await h.ctl.call('win_get'), { frame: true });
  } finally {
    await h.done();
  }
});

test('"change_password" whose remembered login cannot be rewritten forgets it and warns with the native text', async () => {
  const h = await nodeController();
  try {
    await rememberedThenFailing(h, 'keyring locked');
    await h.ctl.call('change_password', { old: 'longpassword', new: 'another-pass' });
    assert.equal(await h.file('session.json'), null);
    assert.ok(h.lines.includes('запомнить вход не удалось: keyring locked'));
    assert.deepEqual(h.ctl.queue.at(-1), { t: 'warn', text: 'keyring locked' });
  } finally {
    await h.done();
  }
});

test('"tls" in "state" and "cabinet" shows the connected server\'s pin, else the primary\'s', async () => {
  const [older, primary, spare] = ['01', 'aa', 'bb'].map((b) => b.repeat(32));
  const fallback = { host: 'spare.test', port: 7002, fp: spare, invite: '' };
  const dead = () => {
    throw new Error('connect ECONNREFUSED');
  };
  const cases = [
    ['online', {}, primary],
    ['lan', { fallback, login: dead }, spare],
    ['down', { login: dead }, primary],
  ];
  for (const [mode, { fallback: fb, login }, shown] of cases) {
    const h = await nodeController();
    try {
      const engine = await AccountEngine.open(h.host.platform, 'ann', 'ann', 'longpassword');
      // The first pin ever stored belongs to neither server.
      Object.assign(engine.serverPins, { 'old.test:1': older, '127.0.0.1:7001': primary, 'spare.test:7002': spare });
      await engine.save();
      engine.close();
      if (fb) await h.put('fallback.json', JSON.stringify(fb));
      scriptEngines(h.ctl, { login });
      await h.ctl.call('login', form());
      assert.equal(h.ctl.net_.mode, mode);
      assert.equal((await h.ctl.call('state')).tls, shown.slice(0, 16), mode);
      assert.equal((await h.ctl.call('cabinet')).tls, shown, mode);
    } finally {
      await h.done();
    }
  }
});

test('"autologin" ends the login before it, as "login" does, and logs in from the remembered one', async () => {
  const h = await nodeController();
  try {
    await account(h);
    const engines = scriptEngines(h.ctl, {});
    await h.ctl.call('login', form({ remember: true }));
    const generation = h.ctl.watchId;
    assert.deepEqual(await h.ctl.call('autologin'), {});
    assert.equal(engines[0].retired, true, 'the first engine is closed');
    assert.equal(h.ctl.c, engines[1]);
    assert.deepEqual(engines[1].calls.map((c) => c.slice(0, 4)), [['login', '127.0.0.1', 7001, true]]);
    assert.ok(h.ctl.watchId > generation, 'the first loop has ended');
    assert.deepEqual([h.ctl.net_.mode, h.ctl.addr], ['online', '127.0.0.1:7001']);
  } finally {
    await h.done();
  }
});
