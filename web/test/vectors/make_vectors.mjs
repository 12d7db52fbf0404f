// Makes the golden files of this folder with node's own crypto only, never with the messenger's
// code, so that they witness the formats independently of it. Every key, salt, nonce and time is
// fixed and every algorithm used is deterministic, so a rerun gives the same bytes.
//
//   node make_vectors.mjs          checks that the files on disk are what this script makes
//   node make_vectors.mjs --write  writes them
import crypto from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { isDeepStrictEqual } from 'node:util';
import {
  b64, chachaSeal, ed25519Public, ed25519Sign, sealEnvelope, signedPrekey as signedPrekeyOf, x25519Public,
} from '../support/node_crypto.js';

const HERE = new URL('./', import.meta.url);

// Fixed secrets: SHA-256 of a label, so anyone can see they are made up.
const fixed = (label, n = 32) => crypto.createHash('sha256').update(`tolva vector: ${label}`).digest().subarray(0, n);
const hex = (bytes) => Buffer.from(bytes).toString('hex');

// The files this script makes: name -> Buffer.
const out = new Map();
const putText = (name, text) => out.set(name, Buffer.from(text, 'utf8'));
const putJson = (name, value) => putText(name, `${JSON.stringify(value, null, 2)}\n`);

// ---- Accounts ------------------------------------------------------------------------------

const alice = { name: 'alice', sign: fixed('alice sign') };
alice.signPub = ed25519Public(alice.sign);
alice.spk = { id: 2, secret: fixed('alice spk 2') };

// Bob keeps an older signed prekey (3) beside the current one (4) and two one-time prekeys.
const bob = {
  name: 'bob',
  sign: fixed('bob sign'),
  spks: new Map([[3, fixed('bob spk 3')], [4, fixed('bob spk 4')]]),
  spkCreated: new Map([[3, 1766620800], [4, 1767139200]]),
  curSpk: 4,
  opks: new Map([[7, fixed('bob opk 7')], [8, fixed('bob opk 8')]]),
  nextOpk: 9,
};
bob.signPub = ed25519Public(bob.sign);

const signedPrekey = (owner, id, secret) => signedPrekeyOf(owner.sign, id, secret);

const ids = (m, f) => Object.fromEntries([...m].map(([id, v]) => [String(id), f(v)]));
const bobRecord = {
  sign: b64(bob.sign),
  spks: ids(bob.spks, b64),
  spk_created: ids(bob.spkCreated, (t) => t),
  cur_spk: bob.curSpk,
  opks: ids(bob.opks, b64),
  next_opk: bob.nextOpk,
};

// ---- Envelopes -----------------------------------------------------------------------------

const TS = 1767225600;

// Each payload as the sender's writer puts it in the sealed content (members in building order,
// one integer beyond 2^53 written with all its digits, members a newer client may add, numbers
// as other writers put them), and its canonical text written out by hand: keys sorted by code
// point (U+FF61 before an emoji, unlike UTF-16 order), integers with their exact digits, every
// other number in the one float form.
const CASES = [
  {
    file: 'envelope-opk.json',
    spk: 4,
    opk: 7,
    eph: fixed('eph with opk'),
    nonce: fixed('nonce with opk', 12),
    payloadText: '{"k":"m","id":"5f1c0a9e2b77","t":"Привет, Боб! \\"Кавычки\\", \\\\ и\\nвторая строка 🙂\\u0001",'
      + '"re":{"id":"0a1b2c3d4e5f","from":"bob","text":"как дела?"},'
      + '"f":{"b":"blob-4411","k":"c2VjcmV0LWtleQ==","s":48213,"n":"голос.ogg","m":"audio/ogg","d":3.5,"vm":1},'
      + '"ext":{"😀":"above U+FFFF","｡":"U+FF61","f4":100.25,"f3":1e+21,"f2":2.0,"f1":1.25e-7}}',
    canonical: '{"ext":{"f1":1.25e-07,"f2":2.0,"f3":1e+21,"f4":100.25,"｡":"U+FF61","😀":"above U+FFFF"},'
      + '"f":{"b":"blob-4411","d":3.5,"k":"c2VjcmV0LWtleQ==","m":"audio/ogg","n":"голос.ogg","s":48213,"vm":1},'
      + '"id":"5f1c0a9e2b77","k":"m","re":{"from":"bob","id":"0a1b2c3d4e5f","text":"как дела?"},'
      + '"t":"Привет, Боб! \\"Кавычки\\", \\\\ и\\nвторая строка 🙂\\u0001"}',
  },
  {
    file: 'envelope-no-opk.json',
    spk: 3,
    opk: null,
    eph: fixed('eph without opk'),
    nonce: fixed('nonce without opk', 12),
    payloadText: '{"k":"gm","id":"77aa01bc23de","t":"Фото с дачи","g":{"id":"g-7f3a","name":"Семья","owner":"alice",'
      + '"members":["alice","bob","carol"]},"f":{"b":"blob-9001","k":"a2V5","s":9007199254740993,"n":"дача.jpg",'
      + '"m":"image/jpeg","w":1280,"h":960}}',
    canonical: '{"f":{"b":"blob-9001","h":960,"k":"a2V5","m":"image/jpeg","n":"дача.jpg","s":9007199254740993,"w":1280},'
      + '"g":{"id":"g-7f3a","members":["alice","bob","carol"],"name":"Семья","owner":"alice"},'
      + '"id":"77aa01bc23de","k":"gm","t":"Фото с дачи"}',
  },
];

// A copy of the envelope without a one-time prekey whose sealed payload is not what was signed.
const FORGED = {
  file: 'envelope-bad-sig.json',
  of: 'envelope-no-opk.json',
  nonce: fixed('nonce of the forgery', 12),
  payloadText: (text) => text.replace('Фото с дачи', 'Фото с дачи!'),
};

function seal(c, payloadText) {
  const opkSecret = c.opk === null ? null : bob.opks.get(c.opk);
  return sealEnvelope({
    signSeed: alice.sign,
    from: alice.name,
    to: bob.name,
    spk: { id: c.spk, pub: b64(x25519Public(bob.spks.get(c.spk))) },
    opk: opkSecret ? { id: c.opk, pub: b64(x25519Public(opkSecret)) } : null,
    payloadText,
    canonicalText: c.canonical,
    ts: TS,
    eph: c.eph,
    nonce: c.nonce,
  });
}

const sealed = new Map();
const cases = {};
for (const c of CASES) {
  if (!isDeepStrictEqual(JSON.parse(c.payloadText), JSON.parse(c.canonical))) {
    throw new Error(`${c.file}: the canonical text is not the payload`);
  }
  const s = seal(c, c.payloadText);
  sealed.set(c.file, s);
  putJson(c.file, s.envelope);
  cases[c.file] = {
    sender: alice.name,
    ts: TS,
    payload: JSON.parse(c.payloadText),
    payload_text: c.payloadText,
    canonical: c.canonical,
    shared: hex(s.shared),
    key: hex(s.key),
    info_length: s.info.length,
    aad: s.aad,
    signed: hex(s.signed),
  };
}
{
  const base = CASES.find((c) => c.file === FORGED.of);
  const forged = seal({ ...base, nonce: FORGED.nonce }, FORGED.payloadText(base.payloadText));
  putJson(FORGED.file, forged.envelope);
}

putJson('envelopes.meta.json', {
  recipient: {
    name: bob.name,
    sign_pub: b64(bob.signPub),
    identity: bobRecord,
    spks: [...bob.spks].map(([id, secret]) => signedPrekey(bob, id, secret)),
    opks: [...bob.opks].map(([id, secret]) => ({ id, pub: b64(x25519Public(secret)) })),
  },
  senders: { [alice.name]: b64(alice.signPub) },
  cases,
  forged: { [FORGED.file]: { of: FORGED.of } },
});

// ---- Vault ---------------------------------------------------------------------------------

const PASSWORD = 'Пароль — это «ключ» 🔑';
const VAULT = { n: 32768, r: 8, p: 1, salt: fixed('vault salt', 16), nonce: fixed('vault nonce', 12) };

const content = {
  identity: bobRecord,
  pins: { alice: { sign_pub: b64(alice.signPub), spk: signedPrekey(alice, alice.spk.id, alice.spk.secret) } },
  groups: { 'g-7f3a': { name: 'Семья', owner: 'alice', members: ['alice', 'bob', 'carol'] } },
  server_pins: { 'chat.example.org:7443': hex(fixed('server certificate')) },
  history: {
    '@alice': [
      { id: '0a1b2c3d4e5f', from: 'bob', text: 'как дела?', ts: 1767225000, rd: true, st: 'read' },
      {
        id: '5f1c0a9e2b77', from: 'alice', text: 'Привет, Боб!', ts: TS, rd: false, st: null,
        re: { id: '0a1b2c3d4e5f', from: 'bob', text: 'как дела?' }, rx: { bob: '👍' },
      },
    ],
    '#g-7f3a': [['alice', 'запись старого вида', 1700000000]],
  },
  meta: { '@alice': { pin: true }, '#g-7f3a': { mute: 1767312000 } },
  settings: {
    dev_id: hex(fixed('device id', 12)),
    blocked: [],
    contacts: ['alice', 'carol'],
    autodel: 0,
    strangers: true,
    seen_n: [b64(fixed('nonce with opk', 12))],
  },
  outbox: [],
};
const contentText = JSON.stringify(content);
const vaultKey = crypto.scryptSync(Buffer.from(PASSWORD, 'utf8'), VAULT.salt, 32, {
  N: VAULT.n, r: VAULT.r, p: VAULT.p, maxmem: 128 * 1024 * 1024,
});
const vaultCt = chachaSeal(vaultKey, VAULT.nonce, Buffer.from('vault-v1'), Buffer.from(contentText, 'utf8'));

putText('vault-content.json', contentText);
putText('vault-sealed.json', JSON.stringify({
  v: 1, enc: 'scrypt-chacha20', n: VAULT.n, r: VAULT.r, p: VAULT.p,
  salt: b64(VAULT.salt), nonce: b64(VAULT.nonce), ct: b64(vaultCt),
}));
putText('vault-plain.json', JSON.stringify({ v: 1, plain: content }));
putJson('vault.meta.json', { password: PASSWORD, key: hex(vaultKey) });

// ---- Frames --------------------------------------------------------------------------------

const messages = [
  { t: 'hello', user: 'bob', dev: { id: hex(fixed('device id', 12)), os: 'Linux 6.12', name: 'ноутбук', ver: '10.46' } },
  { t: 'challenge', nonce: b64(fixed('login nonce')) },
  { auth: 1, sig: b64(ed25519Sign(bob.sign, Buffer.concat([Buffer.from('vusk-auth|'), fixed('login nonce')]))) },
  { t: 'ok', opk_left: 0 },
  { t: 'send', to: 'alice', env: sealed.get('envelope-no-opk.json').envelope },
  { t: 'msg', id: 'q-5521', from: 'alice', env: sealed.get('envelope-opk.json').envelope },
  { t: 'ack', id: 'q-5521' },
  { t: 'eph', to: 'alice', d: { k: 'typing', chat: '@bob' } },
  // A presence reply naming a user "__proto__": the decoder must keep it as a plain member.
  { users: JSON.parse('{"alice":{"on":true},"__proto__":{"on":false,"seen":1767225000}}') },
  { t: 'sup_send', text: 'Здравствуйте! "Кавычки", \\, </script>\nперенос \u0001\u007f\u2028 🙂' },
  { t: 'error', code: 'queue_full' },
  { t: 'blob_chunk', idx: 0, n: 3, d: b64(fixed('blob piece', 32)) },
  { t: 'upd_info', tester: false, info: null },
  {},
];

const frames = messages.map((m) => {
  const body = Buffer.from(JSON.stringify(m), 'utf8');
  const head = Buffer.alloc(4);
  head.writeUInt32BE(body.length);
  return Buffer.concat([head, body]);
});
out.set('frames.bin', Buffer.concat(frames));
putJson('frames.json', messages);

// ---- An update release ---------------------------------------------------------------------

// A small installer signed by a made-up publisher the way the real one signs: version, size,
// digest and channel.
const publisher = fixed('update publisher');
const installer = Buffer.from('MZ installer of version 10.47\n'.repeat(4), 'utf8');
const release = { version: '10.47', size: installer.length, sha: hex(crypto.createHash('sha256').update(installer).digest()), ch: 'beta' };
release.sig = b64(ed25519Sign(publisher, Buffer.from(`vusk-update|${release.version}|${release.size}|${release.sha}|${release.ch}`)));
putJson('update-signed.json', { key: b64(ed25519Public(publisher)), release, installer: b64(installer) });

// ---- Write or check ------------------------------------------------------------------------

if (process.argv.includes('--write')) {
  for (const [name, bytes] of out) writeFileSync(new URL(name, HERE), bytes);
  console.log(`wrote ${[...out.keys()].join(', ')}`);
} else {
  const stale = [];
  for (const [name, bytes] of out) {
    let disk = null;
    try {
      disk = readFileSync(new URL(name, HERE));
    } catch {
      // A missing file is stale too.
    }
    if (!disk || !disk.equals(bytes)) stale.push(name);
  }
  if (stale.length) {
    console.error(`not what this script makes: ${stale.join(', ')} (rerun with --write only if the format itself changed)`);
    process.exit(1);
  }
  console.log(`all ${out.size} files are what this script makes`);
}
