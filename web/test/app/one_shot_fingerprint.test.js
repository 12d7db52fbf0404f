import { BUILTIN } from '../support/with_builtin_server.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { UserError } from '../../src/app/error_text.js';
import { NO_FINGERPRINT, oneShotFingerprint } from '../../src/app/settings_files.js';
import { nodeController } from '../support/controller_node.js';
import { FP, scriptedServer } from '../support/one_shot_server.js';

const PIN = 'cd'.repeat(32);

test('a connection of its own takes the configured fingerprint, the built-in server\'s, or the open account\'s pin', () => {
  const ctl = { c: { serverPins: Object.assign(Object.create(null), { 'own.example:7001': PIN }) } };
  const cases = [
    [['other.example', 1, ` ${FP} `], FP],
    [[BUILTIN.host, BUILTIN.port, FP], FP],
    [[BUILTIN.host, BUILTIN.port, ''], BUILTIN.fp],
    [['CHAT.example', BUILTIN.port, null], BUILTIN.fp],
    [['own.example', 7001, undefined], PIN],
  ];
  for (const [[host, port, fp], want] of cases) assert.equal(oneShotFingerprint(ctl, host, port, fp), want, `${host}:${port}`);
  const none = [['chat.example', 7444], ['own.example', 7002], ['nobody.example', 1]];
  for (const [host, port] of none) {
    assert.throws(() => oneShotFingerprint(ctl, host, port, ' '), (e) => e instanceof UserError && e.message === NO_FINGERPRINT, `${host}:${port}`);
  }
  assert.throws(() => oneShotFingerprint({ c: null }, 'own.example', 7001, ''), UserError);
});

test('an e-mail code is not asked for from a server whose fingerprint is unknown', async () => {
  const h = await nodeController();
  const server = scriptedServer(() => ({ t: 'code_sent' }));
  h.host.platform.net = server.net;
  try {
    const body = { host: 'nobody.example', port: '7001', email: 'a@b.example' };
    assert.equal(await h.ctl.call('code_request', body).catch((e) => e.message), NO_FINGERPRINT);
    assert.equal(server.connects, 0);
    assert.deepEqual(await h.ctl.call('code_request', { ...body, fp: FP }), {});
    assert.deepEqual(server.seen, [{ t: 'reg_email', email: 'a@b.example' }]);
  } finally {
    await h.done();
  }
});
