import '../support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AccountEngine } from '../../src/app/account_engine.js';
import { NEED_LOGIN } from '../../src/app/controller.js';
import { NO_FINGERPRINT } from '../../src/app/settings_files.js';
import { EMPTY_REQUEST, NEED_NAME_AND_TEXT, NO_SERVER_HOST } from '../../src/app/support.js';
import { nodeController } from '../support/controller_node.js';
import { FP, scriptedServer } from '../support/one_shot_server.js';

const failure = (p) => p.then(() => assert.fail('expected a failure'), (e) => e.message);

// A controller whose connections of their own reach a support desk that hands out numbered
// tokens and answers each token with the text it was given.
async function desk() {
  const h = await nodeController();
  let n = 0;
  const texts = new Map();
  const server = scriptedServer((m) => {
    if (m.t === 'sup_anon') {
      n++;
      texts.set(`token-${n}`, m.text);
      return { t: 'sup_ok', token: `token-${n}` };
    }
    if (m.t === 'sup_anon_get') {
      return texts.has(m.token) ? { t: 'sup', items: [{ id: 1, admin: false, text: texts.get(m.token), ts: 5 }] } : { t: 'error', code: 'not_found' };
    }
    return { t: 'error', code: 'bad_request' };
  });
  h.host.platform.net = server.net;
  const tokens = async () => JSON.parse(await h.file('support_tokens.json'));
  return { h, server, tokens };
}

const anon = (over) => ({ name: 'ann', text: 'забыла пароль', host: 'h', port: '7001', fp: FP, ...over });

test('the logged-in conversation: the text trimmed and cut to 2,000 units, "after" read as a number', async () => {
  const h = await nodeController();
  try {
    assert.equal(await failure(h.ctl.call('sup_send', { text: 'x' })), NEED_LOGIN);
    assert.equal(await failure(h.ctl.call('sup_get', {})), NEED_LOGIN);
    const engine = await AccountEngine.open(h.host.platform, 'ann', 'ann', 'longpassword');
    const sent = [];
    engine.request = async (m) => {
      sent.push(m);
      return m.t === 'sup_send' ? { t: 'ok', id: 7 } : { t: 'ok', items: [{ id: 1, admin: true, text: 'ответ', ts: 2 }] };
    };
    h.ctl.c = engine;
    assert.deepEqual(await h.ctl.call('sup_send', { text: ` ${'я'.repeat(2500)} ` }), { id: 7 });
    for (const text of ['   ', '', undefined]) assert.equal(await failure(h.ctl.call('sup_send', { text })), EMPTY_REQUEST);
    for (const after of [undefined, '12', 12, 'x', '-1', '1.5']) {
      assert.deepEqual(await h.ctl.call('sup_get', { after }), { items: [{ id: 1, admin: true, text: 'ответ', ts: 2 }] });
    }
    assert.deepEqual(sent.map((m) => m.t === 'sup_send' ? m.text.length : m.after), [2000, 0, 12, 12, 0, 0, 0]);
  } finally {
    await h.done();
  }
});

test('an anonymous request is kept under the normalised name, protected, and its replies fetched', async () => {
  const { h, server, tokens } = await desk();
  try {
    assert.deepEqual(await h.ctl.call('sup_anon', anon({ name: '  @@Bob ' })), {});
    assert.deepEqual(server.seen.at(-1), { t: 'sup_anon', user: 'bob', text: 'забыла пароль' });
    const stored = await tokens();
    assert.deepEqual(Object.keys(stored), ['bob']);
    assert.deepEqual([stored.bob.host, stored.bob.port, stored.bob.fp], ['h', 7001, FP]);
    assert.ok(!(await h.file('support_tokens.json')).includes('token-1'), 'the token is not kept in the clear');
    assert.deepEqual((await h.ctl.call('sup_anon_get', { name: '@BOB' })).items.map((i) => i.text), ['забыла пароль']);
    // A second request replaces the first.
    await h.ctl.call('sup_anon', anon({ name: 'bob', text: 'второй' }));
    assert.deepEqual((await h.ctl.call('sup_anon_get', { name: 'bob' })).items.map((i) => i.text), ['второй']);
    assert.equal(server.seen.at(-1).token, 'token-2');
    // Any name is a name, "__proto__" too.
    await h.ctl.call('sup_anon', anon({ name: '__proto__', text: 'третий' }));
    assert.deepEqual(Object.keys(await tokens()).sort(), ['__proto__', 'bob']);
    assert.deepEqual((await h.ctl.call('sup_anon_get', { name: '__proto__' })).items.map((i) => i.text), ['третий']);
  } finally {
    await h.done();
  }
});

test('no entry, or a token this user cannot unprotect, gives items null and contacts nobody', async () => {
  const { h, server } = await desk();
  try {
    await h.ctl.call('sup_anon', anon());
    const before = server.connects;
    const stored = JSON.parse(await h.file('support_tokens.json'));
    await h.put('support_tokens.json', JSON.stringify({
      ...stored,
      plain: { token: Buffer.from('token-1').toString('base64'), host: 'h', port: 7001, fp: FP },
      broken: { token: 5, host: 'h', port: 7001, fp: FP },
    }));
    for (const name of ['nobody', 'plain', 'broken', 'constructor', 'toString', '']) {
      assert.deepEqual(await h.ctl.call('sup_anon_get', { name }), { items: null }, name);
    }
    assert.equal(server.connects, before);
    assert.equal((await h.ctl.call('sup_anon_get', { name: 'ann' })).items.length, 1);
  } finally {
    await h.done();
  }
});

test('anonymous requests are refused before anything is sent when name, text, host or fingerprint is missing', async () => {
  const { h, server } = await desk();
  try {
    const cases = [
      [anon({ name: ' @ ' }), NEED_NAME_AND_TEXT],
      [anon({ text: '  ' }), NEED_NAME_AND_TEXT],
      [anon({ host: ' ' }), NO_SERVER_HOST],
      [anon({ fp: '' }), NO_FINGERPRINT],
      [anon({ fp: undefined }), NO_FINGERPRINT],
    ];
    for (const [body, text] of cases) assert.equal(await failure(h.ctl.call('sup_anon', body)), text, JSON.stringify(body));
    // The server of server.json fills in what the body leaves empty.
    await h.ctl.call('server_set', { host: 'h', port: '7001', fp: FP });
    assert.deepEqual(await h.ctl.call('sup_anon', { name: 'ann', text: 'hi' }), {});
    assert.equal(server.connects, 1);
    assert.equal(await h.file('support_tokens.json').then((t) => JSON.parse(t).ann.host), 'h');
  } finally {
    await h.done();
  }
});

test('a token that cannot be protected fails the request after it was sent, and stores nothing', async () => {
  const { h, server } = await desk();
  try {
    h.bridge.failProtect = 'защита недоступна';
    assert.equal(await failure(h.ctl.call('sup_anon', anon())), 'защита недоступна');
    assert.equal(server.seen.length, 1);
    assert.equal(await h.file('support_tokens.json'), null);
  } finally {
    await h.done();
  }
});
