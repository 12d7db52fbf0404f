import { test } from 'node:test';
import assert from 'node:assert/strict';
import '../support/build_defines.js';
import * as p from '../../src/core/protocol.js';

const spk = { id: 1, pub: 'P', sig: 'S' };
const env = { eph: 'e', spk: 1, opk: null, nonce: 'n', ct: 'c' };

test('every builder makes the message of the catalogue with exactly its fields', () => {
  const cases = [
    [p.hello('al', { id: 'a'.repeat(24), os: 'Linux', name: 'pc' }), { t: 'hello', user: 'al', dev: { id: 'a'.repeat(24), os: 'Linux', name: 'pc', ver: '10.46' } }],
    [p.hello('al', { id: 'b'.repeat(24) }), { t: 'hello', user: 'al', dev: { id: 'b'.repeat(24), os: '', name: '', ver: '10.46' } }],
    [p.proof('SIG'), { auth: 1, sig: 'SIG' }],
    [p.uploadOpks([{ id: 1, pub: 'k' }]), { t: 'upload_opks', opks: [{ id: 1, pub: 'k' }] }],
    [p.setSpk(spk), { t: 'set_spk', spk }],
    [p.presence(['a', 'b']), { t: 'presence', users: ['a', 'b'] }],
    [p.ping(), { t: 'presence', users: [] }],
    [p.lookup('b'), { t: 'lookup', user: 'b' }],
    [p.opk('b'), { t: 'opk', user: 'b' }],
    [p.send('b', env), { t: 'send', to: 'b', env }],
    [p.blobBegin(100), { t: 'blob_begin', size: 100 }],
    [p.blobChunk('id', 3, 'AA=='), { t: 'blob_chunk', id: 'id', idx: 3, d: 'AA==' }],
    [p.blobEnd('id', 4), { t: 'blob_end', id: 'id', n: 4 }],
    [p.blobGet('id', 0), { t: 'blob_get', id: 'id', idx: 0 }],
    [p.blobKeep('id'), { t: 'blob_keep', id: 'id' }],
    [p.getPrivacy(), { t: 'get_privacy' }],
    [p.setPrivacy({ seen: 'none' }), { t: 'set_privacy', priv: { seen: 'none' } }],
    [p.setProfile('D', 'A', ''), { t: 'set_profile', display: 'D', about: 'A', avatar: '' }],
    [p.profiles('b'), { t: 'profiles', users: ['b'] }],
    [p.findUsers('bo'), { t: 'find_users', q: 'bo' }],
    [p.unameCheck('bobby'), { t: 'uname_check', uname: 'bobby' }],
    [p.partner(), { t: 'partner' }],
    [p.supSend('help'), { t: 'sup_send', text: 'help' }],
    [p.supGet(), { t: 'sup_get', after: 0 }],
    [p.updInfo(), { t: 'upd_info' }],
    [p.updGet(2), { t: 'upd_get', i: 2 }],
    [p.qrPut('sid', 0, 2, 'x'), { t: 'qr_put', sid: 'sid', i: 0, total: 2, d: 'x' }],
    [p.ack('m1'), { t: 'ack', id: 'm1' }],
    [p.typing('b', '@al'), { t: 'eph', to: 'b', d: { k: 'typing', chat: '@al' } }],
    [p.regEmail('a@b.cd'), { t: 'reg_email', email: 'a@b.cd' }],
    [p.register('al', '', 'PUB', spk), { t: 'register', user: 'al', invite: '', sign_pub: 'PUB', spk }],
    [p.register('al', 'inv', 'PUB', spk, 'a@b.cd', 123456), { t: 'register', user: 'al', invite: 'inv', sign_pub: 'PUB', spk, email: 'a@b.cd', code: '123456' }],
    [p.reset('al', 42, 'PUB', spk), { t: 'reset', user: 'al', code: '42', sign_pub: 'PUB', spk }],
    [p.qrNew('K'), { t: 'qr_new', pub: 'K' }],
    [p.qrGet('sid', 0), { t: 'qr_get', sid: 'sid', i: 0 }],
    [p.supAnon('al', 'hi'), { t: 'sup_anon', user: 'al', text: 'hi' }],
    [p.supAnonGet('tok'), { t: 'sup_anon_get', token: 'tok' }],
  ];
  for (const [built, want] of cases) assert.deepEqual(built, want);
  const types = new Set(cases.map(([m]) => m.t ?? 'proof'));
  assert.deepEqual([...types].sort(), Object.keys(p.CATALOGUE).sort(), 'a builder for every catalogued message');
});

test('set_profile always carries display, about and avatar and drops unknown keys', () => {
  assert.deepEqual(p.setProfile('D', '', '', { uname: 'bobby', colour: 'red', pbg: 'b:x' }), { t: 'set_profile', display: 'D', about: '', avatar: '', uname: 'bobby', pbg: 'b:x' });
});

test('each message has its channel and its reply time-out', () => {
  const cases = [
    [p.hello('a', { id: '' }), 'login', 15000], [p.proof('s'), 'login', 15000], [p.ping(), 'request', 6000],
    [p.presence(['a']), 'request', 15000], [p.blobChunk('i', 0, ''), 'batch', 90000], [p.blobGet('i', 1), 'batch', 90000],
    [p.blobBegin(1), 'request', 90000], [p.blobKeep('i'), 'request', 15000], [p.ack('m'), 'direct', 0],
    [p.register('a', '', 'k', spk), 'account-open', 15000], [p.qrGet('s', 0), 'one-shot', 30000],
    [p.regEmail('e'), 'one-shot', 30000],
  ];
  for (const [msg, via, ms] of cases) {
    assert.equal(p.CATALOGUE[msg.t ?? 'proof'].via, via, JSON.stringify(msg));
    assert.equal(p.timeoutOf(msg), ms, JSON.stringify(msg));
  }
  assert.throws(() => p.timeoutOf({ t: 'nope' }));
  assert.equal(p.CATALOGUE.lookup.reply, 'keys');
  assert.equal(p.CATALOGUE.blob_get.reply, 'blob_chunk');
});

test('the proof signs the prefix followed by the nonce bytes', () => {
  assert.deepEqual(p.proofBytes(new Uint8Array([1, 2])), new Uint8Array([...new TextEncoder().encode('vusk-auth|'), 1, 2]));
});

test('pushes, notices and error codes are told apart', () => {
  const cases = [
    [{ t: 'msg', id: 'm1', from: 'a', env }, true], [{ t: 'eph', from: 'a', d: { k: 'typing', chat: '@a' } }, true],
    [{ t: 'ok' }, false], [{ t: 'keys' }, false], [null, false], [{ code: 'x' }, false],
  ];
  for (const [msg, push] of cases) assert.equal(p.isPush(msg), push, JSON.stringify(msg));
  assert.equal(p.isSupportNotice({ t: 'eph', from: 'ombrel', d: { k: 'support' } }), true);
  assert.equal(p.isSupportNotice({ t: 'eph', from: 'mallory', d: { k: 'support' } }), false);
  assert.equal(p.codeOf({ t: 'error', code: 'queue_full' }), 'queue_full');
  assert.equal(p.codeOf({ d: 'x' }), 'unknown');
  assert.equal(p.SERVER_ERROR_CODES.length, 34);
  assert.equal(new Set([...p.SERVER_ERROR_CODES, ...p.CLIENT_ERROR_CODES]).size, 41, 'no code in both lists');
  for (const code of p.REVOKING_CODES) assert.ok(p.SERVER_ERROR_CODES.includes(code));
});
