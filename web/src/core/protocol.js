// The messages the client exchanges with the messenger server: a builder for every request,
// the connection each one travels on with its reply time-out, the push kinds and the known
// error codes. Pure: nothing here opens a connection.
/* global __TOLVA_VERSION__ */
import { Timeout } from './limits.js';

export { FRAME_LIMIT, Timeout } from './limits.js';

// The program version, put in by the build; the server knows the client by its first two parts.
export const CLIENT_VERSION = __TOLVA_VERSION__.split('.').slice(0, 2).join('.');
export const SUPPORT_ACCOUNT = 'ombrel';
export const AUTH_PREFIX = 'vusk-auth|';

// How a message travels (see the request channel and the one-shot request).
export const Via = Object.freeze({
  login: 'login',              // the account connection while it is opened
  request: 'request',          // the account connection, one exchange at a time
  batch: 'batch',              // the account connection, written back to back, one reply each
  direct: 'direct',            // the account connection, no reply read
  accountOpen: 'account-open', // a connection of its own with the account's pinning
  oneShot: 'one-shot',         // a connection of its own, one request, one reply
});

const entry = (via, timeout, reply = null) => Object.freeze({ via, timeout, reply });

// t → {via, timeout, reply}: `reply` is the reply type the client checks, null where any
// non-error reply will do. The proof has no `t` and is listed under "proof".
export const CATALOGUE = Object.freeze({
  hello: entry(Via.login, Timeout.request, 'challenge'),
  proof: entry(Via.login, Timeout.request, 'ok'),
  upload_opks: entry(Via.request, Timeout.request),
  set_spk: entry(Via.request, Timeout.request),
  presence: entry(Via.request, Timeout.request),
  lookup: entry(Via.request, Timeout.request, 'keys'),
  opk: entry(Via.request, Timeout.request),
  send: entry(Via.request, Timeout.request),
  blob_begin: entry(Via.request, Timeout.blob),
  blob_chunk: entry(Via.batch, Timeout.blob),
  blob_end: entry(Via.request, Timeout.blob),
  blob_get: entry(Via.batch, Timeout.blob, 'blob_chunk'),
  blob_keep: entry(Via.request, Timeout.request),
  get_privacy: entry(Via.request, Timeout.request),
  set_privacy: entry(Via.request, Timeout.request),
  set_profile: entry(Via.request, Timeout.request),
  profiles: entry(Via.request, Timeout.request),
  find_users: entry(Via.request, Timeout.request),
  uname_check: entry(Via.request, Timeout.request),
  partner: entry(Via.request, Timeout.request),
  sup_send: entry(Via.request, Timeout.request),
  sup_get: entry(Via.request, Timeout.request),
  upd_info: entry(Via.request, Timeout.request),
  upd_get: entry(Via.request, Timeout.request),
  qr_put: entry(Via.request, Timeout.request),
  ack: entry(Via.direct, 0),
  eph: entry(Via.direct, 0),
  reg_email: entry(Via.oneShot, Timeout.oneShot, 'code_sent'),
  register: entry(Via.accountOpen, Timeout.request, 'registered'),
  reset: entry(Via.accountOpen, Timeout.request, 'registered'),
  qr_new: entry(Via.oneShot, Timeout.oneShot, 'qr_sid'),
  qr_get: entry(Via.oneShot, Timeout.oneShot, 'qr_part'),
  sup_anon: entry(Via.oneShot, Timeout.oneShot, 'sup_ok'),
  sup_anon_get: entry(Via.oneShot, Timeout.oneShot, 'sup'),
});

// The liveness test is a presence request with no names, raced against a shorter wait.
export function timeoutOf(msg) {
  const t = msg.t ?? (msg.auth !== undefined ? 'proof' : undefined);
  if (t === 'presence' && Array.isArray(msg.users) && msg.users.length === 0) return Timeout.ping;
  const e = CATALOGUE[t];
  if (!e) throw new Error(`unknown message ${t}`);
  return e.timeout;
}

// ---- login (account connection) ----
export const hello = (user, dev) => ({ t: 'hello', user, dev: { id: dev.id, os: dev.os ?? '', name: dev.name ?? '', ver: CLIENT_VERSION } });
// The bytes the login proof signs: AUTH_PREFIX in UTF-8, then the decoded nonce.
export function proofBytes(nonce) {
  const prefix = new TextEncoder().encode(AUTH_PREFIX);
  const out = new Uint8Array(prefix.length + nonce.length);
  out.set(prefix);
  out.set(nonce, prefix.length);
  return out;
}
export const proof = (sigB64) => ({ auth: 1, sig: sigB64 });

// ---- working phase: request channel ----
export const uploadOpks = (opks) => ({ t: 'upload_opks', opks });
export const setSpk = (spk) => ({ t: 'set_spk', spk });
export const presence = (users) => ({ t: 'presence', users });
export const ping = () => presence([]);
export const lookup = (user) => ({ t: 'lookup', user });
export const opk = (user) => ({ t: 'opk', user });
export const send = (to, env) => ({ t: 'send', to, env });
export const blobBegin = (size) => ({ t: 'blob_begin', size });
export const blobChunk = (id, idx, d) => ({ t: 'blob_chunk', id, idx, d });
export const blobEnd = (id, n) => ({ t: 'blob_end', id, n });
export const blobGet = (id, idx) => ({ t: 'blob_get', id, idx });
export const blobKeep = (id) => ({ t: 'blob_keep', id });
export const getPrivacy = () => ({ t: 'get_privacy' });
export const setPrivacy = (priv) => ({ t: 'set_privacy', priv });

// Optional profile keys; any other key of `extra` is dropped.
export const PROFILE_EXTRA_KEYS = Object.freeze(['channel', 'ncolor', 'bday', 'uname', 'cover', 'estatus', 'frame', 'nfont', 'pbg', 'fanim']);
export function setProfile(display, about, avatar, extra = {}) {
  const msg = { t: 'set_profile', display, about, avatar };
  for (const key of PROFILE_EXTRA_KEYS) if (Object.hasOwn(extra, key)) msg[key] = extra[key];
  return msg;
}
// One name per request.
export const profiles = (user) => ({ t: 'profiles', users: [user] });
export const findUsers = (q) => ({ t: 'find_users', q });
export const unameCheck = (uname) => ({ t: 'uname_check', uname });
export const partner = () => ({ t: 'partner' });
export const supSend = (text) => ({ t: 'sup_send', text });
export const supGet = (after = 0) => ({ t: 'sup_get', after });
export const updInfo = () => ({ t: 'upd_info' });
export const updGet = (i) => ({ t: 'upd_get', i });
export const qrPut = (sid, i, total, d) => ({ t: 'qr_put', sid, i, total, d });

// ---- working phase: no reply ----
export const ack = (id) => ({ t: 'ack', id });
// chat: "#" + group id, or "@" + the sender's own name for a direct chat.
export const typing = (to, chat) => ({ t: 'eph', to, d: { k: 'typing', chat } });

// ---- connections of their own ----
export const regEmail = (email) => ({ t: 'reg_email', email });
// `email` and `code` are sent only for a sign-up with an e-mail code.
export function register(user, invite, signPub, spk, email = '', code = '') {
  const msg = { t: 'register', user, invite: invite ?? '', sign_pub: signPub, spk };
  if (email) Object.assign(msg, { email, code: String(code ?? '') });
  return msg;
}
export const reset = (user, code, signPub, spk) => ({ t: 'reset', user, code: String(code), sign_pub: signPub, spk });
export const qrNew = (pub) => ({ t: 'qr_new', pub });
export const qrGet = (sid, i) => ({ t: 'qr_get', sid, i });
export const supAnon = (user, text) => ({ t: 'sup_anon', user, text });
export const supAnonGet = (token) => ({ t: 'sup_anon_get', token });

// ---- pushes ----
export const PUSH_KINDS = Object.freeze(['msg', 'eph']);
export const isPush = (msg) => msg !== null && typeof msg === 'object' && PUSH_KINDS.includes(msg.t);
// The support notice counts only from the support account.
export const isSupportNotice = (msg) => msg?.t === 'eph' && msg.from === SUPPORT_ACCOUNT && msg.d?.k === 'support';
export const isTypingNotice = (msg) => msg?.t === 'eph' && msg.d?.k === 'typing';

// ---- errors ----
export const isError = (msg) => msg?.t === 'error';
// The code of an unexpected reply: its own code, or "unknown" when it has none.
export const codeOf = (msg) => (typeof msg?.code === 'string' && msg.code ? msg.code : 'unknown');

export const SERVER_ERROR_CODES = Object.freeze([
  'file_too_big', 'quota', 'server_full', 'no_file', 'testers_only', 'bad_invite', 'name_taken', 'bad_email',
  'email_taken', 'bad_code', 'code_expired', 'mail_failed', 'closed', 'bad_name', 'auth_failed', 'unknown_user',
  'blocked', 'bad_uname', 'uname_taken', 'rate_limited', 'queue_full', 'reset_expired', 'bad_reset', 'no_update',
  'update_corrupt', 'update_incomplete', 'bad_update', 'file_corrupt', 'not_found', 'banned', 'muted', 'no_files',
  'no_profile', 'bad_request',
]);
export const CLIENT_ERROR_CODES = Object.freeze(['disconnected', 'timeout', 'offline', 'qr_too_big', 'qr_bad_packet', 'bad_spk_signature', 'unknown']);
// Codes after which a reconnect loop stops for good: the account is revoked.
export const REVOKING_CODES = Object.freeze(['auth_failed', 'unknown_user', 'banned']);
