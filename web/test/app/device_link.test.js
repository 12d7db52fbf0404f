import '../support/build_defines.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { AccountEngine } from '../../src/app/account_engine.js';
import {
  NEED_SERVER, NOT_LOGIN_QR, NOT_VERIFY_QR, QR_EXPIRED, QR_SHORT_PASSWORD, noChatYet, qrParse,
} from '../../src/app/device_link.js';
import { DECODE_WIDTH_MAX, decodePixels, decodeSize } from '../../src/app/qrdecode.js';
import { NEED_LOGIN } from '../../src/app/controller.js';
import { UserError, WRONG_PASSWORD_USER_TEXT } from '../../src/app/error_text.js';
import { NO_FINGERPRINT } from '../../src/app/settings_files.js';
import { Identity, safetyNumber } from '../../src/core/identity.js';
import { qrCheckCode } from '../../src/core/qr_packet.js';
import { nodeController } from '../support/controller_node.js';
import { FP, scriptedServer } from '../support/one_shot_server.js';

const failure = (p) => p.then(() => assert.fail('expected a failure'), (e) => e.message);
const KEY = 'q0ZkU9Hr5wW5yDqOp2D4l+7s5m7y0zjLrUwq2hF/nWs=';
const ESCAPED = encodeURIComponent(KEY);
const SID = 'AbCd_ef-12';

// A controller whose connections of their own reach `answer`.
async function linking(answer = () => ({ t: 'qr_sid', sid: SID })) {
  const h = await nodeController();
  const server = scriptedServer(answer);
  h.host.platform.net = server.net;
  return { h, server };
}

test('login links of both forms and both schemes parse; anything else is not a login code', () => {
  const ok = [
    `ombrel://qr?s=${SID}&k=${ESCAPED}`,
    `ombrel:qr?s=${SID}&k=${ESCAPED}`,
    `vuzezado://qr?s=${SID}&k=${ESCAPED}`,
    `vuzezado:qr?k=${ESCAPED}&s=${SID}`,
    `OMBREL://qr?s=${SID}&k=${ESCAPED}`,
    `  ombrel://qr?s=${SID}&k=${ESCAPED}\n`,
    `ombrel://qr/?s=${SID}&k=${ESCAPED}`,
    `ombrel:///qr?s=${SID}&k=${ESCAPED}`,
    `ombrel://qr?s=${SID}&k=${ESCAPED}#x`,
  ];
  for (const link of ok) assert.deepEqual(qrParse(link), { sid: SID, pub: KEY }, link);
  // A key whose "+" lost its escape still has 44 characters, with a blank for the "+".
  assert.deepEqual(qrParse(`ombrel://qr?s=${SID}&k=${KEY}`), { sid: SID, pub: KEY.replace('+', ' ') });
  const bad = [
    '', 'not a link', 'ombrel', `https://qr?s=${SID}&k=${ESCAPED}`, `ombrel://verify?s=${SID}&k=${ESCAPED}`,
    `ombrel://qrx?s=${SID}&k=${ESCAPED}`, `ombrel://QR?s=${SID}&k=${ESCAPED}`, `ombrel:qr/x?s=${SID}&k=${ESCAPED}`,
    `ombrel://qr?s=AbCdEfG&k=${ESCAPED}`, `ombrel://qr?s=${'a'.repeat(25)}&k=${ESCAPED}`, `ombrel://qr?s=AbCd.efgh&k=${ESCAPED}`,
    `ombrel://qr?s=${SID}&k=${ESCAPED.slice(0, -3)}`, `ombrel://qr?s=${SID}`, `ombrel://qr?k=${ESCAPED}`, `ombrel://qr?s=${SID}&k=${KEY}x`,
  ];
  for (const link of bad) assert.throws(() => qrParse(link), (e) => e instanceof UserError && e.message === NOT_LOGIN_QR, link);
  assert.throws(() => qrParse(null), UserError);
});

test('"qr_new" opens a session and shows the code that "qr_info" works out from its link', async () => {
  const { h, server } = await linking();
  try {
    const made = await h.ctl.call('qr_new', { host: ' 127.0.0.1 ', port: '7001', fp: FP.toUpperCase() });
    assert.equal(made.sid, SID);
    const pub = server.seen[0].pub;
    assert.equal(made.link, `ombrel://qr?s=${SID}&k=${encodeURIComponent(pub)}`);
    assert.equal(made.code, qrCheckCode(SID, pub));
    assert.deepEqual(await h.ctl.call('qr_info', { text: made.link }), { code: made.code });
    assert.deepEqual(await h.ctl.call('qr_info', { text: made.link.replace('ombrel://', 'vuzezado:') }), { code: made.code });
    assert.deepEqual([h.ctl.qr.sid, h.ctl.qr.host, h.ctl.qr.port, h.ctl.qr.pub], [SID, '127.0.0.1', 7001, pub]);
    assert.equal(await failure(h.ctl.call('qr_info', { text: 'ombrel://qr?s=short&k=x' })), NOT_LOGIN_QR);
  } finally {
    await h.done();
  }
});

test('"qr_new" refusals: no server, no fingerprint, a sid the link would not carry', async () => {
  const { h, server } = await linking(() => ({ t: 'qr_sid', sid: 'bad sid' }));
  try {
    const cases = [
      [{ host: '  ', port: '7001', fp: FP }, NEED_SERVER],
      [{ host: 'h', port: 'x', fp: FP }, NEED_SERVER],
      [{ host: 'h', port: '', fp: FP }, NEED_SERVER],
      [{ host: 'h', port: '7001', fp: ' ' }, NO_FINGERPRINT],
      [{ host: 'h', port: '7001' }, NO_FINGERPRINT],
    ];
    for (const [body, text] of cases) assert.equal(await failure(h.ctl.call('qr_new', body)), text, JSON.stringify(body));
    assert.equal(server.connects, 0, 'nothing is sent without a fingerprint');
    assert.equal(await failure(h.ctl.call('qr_new', { host: 'h', port: '7001', fp: FP })), 'Ошибка сервера: unknown');
    assert.equal(h.ctl.qr, null);
  } finally {
    await h.done();
  }
});

test('"qr_new" without a fingerprint trusts the open account pin for that address', async () => {
  const { h, server } = await linking();
  try {
    const engine = await AccountEngine.open(h.host.platform, 'ann', 'ann', 'longpassword');
    engine.serverPins['h:7001'] = FP;
    h.ctl.c = engine;
    assert.equal((await h.ctl.call('qr_new', { host: 'h', port: '7001' })).sid, SID);
    assert.equal(h.ctl.qr.fp, FP);
    assert.equal(await failure(h.ctl.call('qr_new', { host: 'h', port: '7002' })), NO_FINGERPRINT);
    assert.equal(server.connects, 1);
  } finally {
    await h.done();
  }
});

test('"qr_poll" needs a session and a password of 8, and answers not done while nothing is there', async () => {
  const { h, server } = await linking((m) => (m.t === 'qr_new' ? { t: 'qr_sid', sid: SID } : { t: 'qr_wait' }));
  try {
    assert.equal(await failure(h.ctl.call('qr_poll', { pw: 'longpassword' })), QR_EXPIRED);
    await h.ctl.call('qr_new', { host: 'h', port: '7001', fp: FP });
    assert.equal(await failure(h.ctl.call('qr_poll', { pw: 'seven77' })), QR_SHORT_PASSWORD);
    assert.deepEqual(await h.ctl.call('qr_poll', { pw: 'eight888' }), { done: false });
    assert.deepEqual(server.seen.map((m) => m.t), ['qr_new', 'qr_get']);
    assert.ok(h.ctl.qr, 'the session stays');
    assert.deepEqual(await h.names(), []);
  } finally {
    await h.done();
  }
});

test('"qr_approve" needs the account password and sends nothing without it', async () => {
  const { h } = await linking();
  try {
    const link = `ombrel://qr?s=${SID}&k=${ESCAPED}`;
    assert.equal(await failure(h.ctl.call('qr_approve', { text: link, pw: 'longpassword' })), NEED_LOGIN);
    const engine = await AccountEngine.open(h.host.platform, 'ann', 'ann', 'longpassword');
    const sent = [];
    engine.request = async (m) => sent.push(m);
    h.ctl.c = engine;
    assert.equal(await failure(h.ctl.call('qr_approve', { text: 'ombrel://qr?s=x', pw: 'longpassword' })), NOT_LOGIN_QR);
    for (const pw of ['wrongpassword', '', undefined]) {
      assert.equal(await failure(h.ctl.call('qr_approve', { text: link, pw })), WRONG_PASSWORD_USER_TEXT, String(pw));
    }
    assert.deepEqual(sent, []);
    assert.equal(h.ctl.c, engine, 'still logged in');
  } finally {
    await h.done();
  }
});

test('"verify" compares a scanned safety number with the pinned one', async () => {
  const h = await nodeController();
  try {
    const bob = Identity.generate();
    const number = safetyNumber(bob.signPubB64()).replace(/ /g, '');
    const link = `ombrel://verify?u=bob&k=${number}`;
    assert.equal(await failure(h.ctl.call('verify', { qr: link })), NEED_LOGIN);
    const engine = await AccountEngine.open(h.host.platform, 'ann', 'ann', 'longpassword');
    h.ctl.c = engine;
    assert.equal(await failure(h.ctl.call('verify', { qr: link })), noChatYet('bob'));
    engine.pins.bob = { sign_pub: bob.signPubB64(), spk: bob.spkPublic() };
    const cases = [
      [link, { user: 'bob', match: true }],
      [`vuzezado://verify?u=bob&k=${number}`, { user: 'bob', match: true }],
      [`ombrel://verify?k=${number}&u=bob`, { user: 'bob', match: true }],
      [`ombrel://verify?u=bob&k=${number.toLowerCase()}`, { user: 'bob', match: false }],
      [`ombrel://verify?u=bob&k=${'0'.repeat(40)}`, { user: 'bob', match: false }],
    ];
    for (const [qr, want] of cases) assert.deepEqual(await h.ctl.call('verify', { qr }), want, qr);
    const bad = ['Ombrel://verify?u=bob&k=1', 'ombrel://qr?u=bob&k=1', 'ombrel:verify?u=bob&k=1', 'ombrel://verify', 'ombrel://verify?u=bob', 'ombrel://verify?u=&k=1', ''];
    for (const qr of bad) assert.equal(await failure(h.ctl.call('verify', { qr })), NOT_VERIFY_QR, qr);
    assert.equal(await failure(h.ctl.call('verify', { qr: 'ombrel://verify?u=__proto__&k=1' })), noChatYet('__proto__'));
  } finally {
    await h.done();
  }
});

// The fixture's rows: "#" a dark module, "." a light one.
const MATRIX = fs.readFileSync(new URL('./fixtures/qr-login-link.txt', import.meta.url), 'utf8').trim().split('\n');
const FIXTURE_TEXT = 'ombrel://qr?s=Fixture_sid-0001&k=q0ZkU9Hr5wW5yDqOp2D4lF7s5m7y0zjLrUwq2hFGnWs%3D';

function render(matrix, scale, { inverted = false } = {}) {
  const side = (matrix.length + 8) * scale;
  const rgba = new Uint8ClampedArray(side * side * 4);
  for (let y = 0; y < side; y++) {
    for (let x = 0; x < side; x++) {
      const row = matrix[Math.floor(y / scale) - 4];
      const dark = row?.[Math.floor(x / scale) - 4] === '#';
      const v = dark !== inverted ? 0 : 255;
      rgba.set([v, v, v, 255], (y * side + x) * 4);
    }
  }
  return { rgba, side };
}

test('pictures wider than 1,600 pixels are scaled down, keeping their shape', () => {
  const cases = [
    [4000, 3000, { width: DECODE_WIDTH_MAX, height: 1200 }],
    [1600, 900, { width: 1600, height: 900 }],
    [800, 601, { width: 800, height: 601 }],
    [3201, 100, { width: 1600, height: 50 }],
  ];
  for (const [w, hgt, want] of cases) assert.deepEqual(decodeSize(w, hgt), want, `${w}×${hgt}`);
});

test('a code reads dark on light and light on dark; no code reads as the empty text', () => {
  for (const inverted of [false, true]) {
    const { rgba, side } = render(MATRIX, 4, { inverted });
    assert.equal(decodePixels(rgba, side, side), FIXTURE_TEXT, inverted ? 'inverted' : 'plain');
  }
  const blank = new Uint8ClampedArray(200 * 200 * 4).fill(255);
  assert.equal(decodePixels(blank, 200, 200), '');
});
