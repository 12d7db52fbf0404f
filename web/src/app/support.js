// Writing to the server's support team: the logged-in account's conversation over its own
// connection, and a request under a login name from someone who cannot log in, whose token
// (kept protected on this computer) later fetches the replies.
import { b64decode, b64encode, utf8Decode, utf8Encode } from '../core/bytes.js';
import { ServerError } from '../core/errors.js';
import { dict, isRecord } from '../core/history.js';
import { oneShotRequest } from '../core/one_shot.js';
import { codeOf, supAnon as supAnonMessage, supAnonGet as supAnonGetMessage } from '../core/protocol.js';
import { Timeout } from '../core/limits.js';
import { UserError, cutUnits, textOf, withTimeout } from './error_text.js';
import {
  DEFAULT_PORT, SUPPORT_TOKENS_FILE, defaultServer, oneShotFingerprint, readPort, readSetting, writeSetting,
} from './settings_files.js';

export const SUPPORT_TEXT_MAX = 2000;
export const EMPTY_REQUEST = 'Напиши, что случилось.';
export const NEED_NAME_AND_TEXT = 'Впиши логин и опиши, как с тобой связаться.';
export const NO_SERVER_HOST = 'Не знаю адрес сервера: впиши его в «Другой сервер».';

const text = (value) => (value === null || value === undefined ? '' : textOf(value));

// Not held to the account-name rule: someone who forgot their login may type it loosely.
export const supportName = (name) => text(name).trim().toLowerCase().replace(/^@+/, '');

function afterId(value) {
  const digits = text(value ?? 0).trim();
  return /^[0-9]+$/.test(digits) ? Number(digits) : 0;
}

async function supGet(ctl, body) {
  const c = ctl.need();
  return { items: await withTimeout(c.supGet(afterId(body.after)), Timeout.request) };
}

async function supSend(ctl, body) {
  const c = ctl.need();
  const message = cutUnits(text(body.text).trim(), SUPPORT_TEXT_MAX);
  if (!message) throw new UserError(EMPTY_REQUEST);
  return { id: await withTimeout(c.supSend(message), Timeout.request) };
}

// The body's host, port and fingerprint, each filled in from the default server when empty.
async function srvOf(ctl, body) {
  const fallback = await defaultServer(ctl);
  const host = (text(body.host).trim() || text(fallback.host)).trim();
  if (!host) throw new UserError(NO_SERVER_HOST);
  const portText = text(body.port).trim() || text(fallback.port).trim();
  const port = readPort(portText, { fallback: DEFAULT_PORT });
  const fp = text(body.fp).trim() || text(fallback.fp).trim();
  return { host, port, fp: fp || null };
}

// Names come from outside, so the record has no prototype and "__proto__" is a name like any other.
async function readTokens(ctl) {
  return dict(await readSetting(ctl, SUPPORT_TOKENS_FILE));
}

async function supAnon(ctl, body) {
  const name = supportName(body.name);
  const message = text(body.text).trim();
  if (!name || !message) throw new UserError(NEED_NAME_AND_TEXT);
  const server = await srvOf(ctl, body);
  const fp = oneShotFingerprint(ctl, server.host, server.port, server.fp);
  const reply = await oneShotRequest(ctl.host.platform, server.host, server.port, fp, supAnonMessage(name, message));
  if (reply?.t !== 'sup_ok' || typeof reply.token !== 'string') throw new ServerError(codeOf(reply));
  const tokens = await readTokens(ctl);
  const sealed = await ctl.host.protect(utf8Encode(reply.token));
  tokens[name] = { token: b64encode(sealed), host: server.host, port: server.port, fp };
  await writeSetting(ctl, SUPPORT_TOKENS_FILE, tokens);
  return {};
}

// The entry's token and server, or null: a token this user's data protection does not open is
// no entry, never a credential to send as it stands.
async function tokenEntry(ctl, name) {
  const tokens = await readTokens(ctl);
  const entry = Object.hasOwn(tokens, name) ? tokens[name] : null;
  if (!isRecord(entry) || typeof entry.token !== 'string' || typeof entry.host !== 'string' || !entry.host) return null;
  let token;
  try {
    token = utf8Decode(await ctl.host.unprotect(b64decode(entry.token)));
  } catch {
    return null;
  }
  let port;
  try {
    port = readPort(entry.port);
  } catch {
    return null;
  }
  return { token, host: entry.host, port, fp: typeof entry.fp === 'string' && entry.fp ? entry.fp : null };
}

async function supAnonGet(ctl, body) {
  const entry = await tokenEntry(ctl, supportName(body.name));
  if (!entry) return { items: null };
  const fp = oneShotFingerprint(ctl, entry.host, entry.port, entry.fp);
  const reply = await oneShotRequest(ctl.host.platform, entry.host, entry.port, fp, supAnonGetMessage(entry.token));
  if (reply?.t !== 'sup') throw new ServerError(codeOf(reply));
  return { items: reply.items };
}

export const SUPPORT_ACTIONS = [
  ['sup_get', supGet],
  ['sup_send', supSend],
  ['sup_anon', supAnon],
  ['sup_anon_get', supAnonGet],
];
