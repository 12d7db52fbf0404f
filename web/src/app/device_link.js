// Moving an account to a new device by QR code, checking a contact's key by a scanned link, and
// reading a QR code from a picture.
import { ServerError } from '../core/errors.js';
import { oneShotRequest } from '../core/one_shot.js';
import { codeOf, lookup } from '../core/protocol.js';
import {
  QR_KEY_CHARS, QR_SID_RULE, openQrPacket, qrCheckCode, qrFetchPacket, qrLoginLink, qrOpenSession,
} from '../core/qr_packet.js';
import { Vault, VaultPasswordError, WRONG_PASSWORD } from '../core/vault.js';
import { MIN_PASSWORD } from './account_engine.js';
import { UserError, textOf, validAccountName } from './error_text.js';
import { logoutCore } from './login.js';
import { forget, oneShotFingerprint, readPort } from './settings_files.js';

export const NEED_SERVER = 'Сначала укажи сервер.';
export const QR_EXPIRED = 'QR-код устарел, создай новый.';
export const QR_SHORT_PASSWORD = 'Пароль должен содержать не менее 8 символов.';
export const BROKEN_PACKET = 'Повреждённый пакет.';
export const NOT_LOGIN_QR = 'Это не QR-код для входа.';
export const NOT_VERIFY_QR = 'Это не QR-код проверки ключа.';
export const accountExists = (name) => `Аккаунт @${name} уже есть на этом устройстве. Войди по имени и паролю.`;
export const noChatYet = (user) => `С ${user} ещё нет чата: сначала открой чат.`;

const LINK_SCHEMES = new Set(['ombrel:', 'vuzezado:']);
const VERIFY_PREFIXES = ['ombrel://verify', 'vuzezado://verify'];

const text = (value) => (value === null || value === undefined ? '' : textOf(value));

// Both forms, "ombrel://qr?…" (the target is the host) and "ombrel:qr?…" (the target is the
// path), and on engines that put "//qr" into the path of a scheme they do not know.
export function qrParse(link) {
  let url;
  try {
    url = new URL(text(link).trim());
  } catch {
    throw new UserError(NOT_LOGIN_QR);
  }
  const target = url.host || url.pathname.replace(/^\/+/, '');
  if (!LINK_SCHEMES.has(url.protocol.toLowerCase()) || target !== 'qr') throw new UserError(NOT_LOGIN_QR);
  const query = new URLSearchParams(url.search);
  const sid = query.get('s') ?? '';
  const pub = query.get('k') ?? '';
  if (!QR_SID_RULE.test(sid) || pub.length !== QR_KEY_CHARS) throw new UserError(NOT_LOGIN_QR);
  return { sid, pub };
}

async function qrNew(ctl, body) {
  const host = text(body.host).trim();
  if (!host) throw new UserError(NEED_SERVER);
  const port = readPort(body.port, { notNumber: NEED_SERVER, range: NEED_SERVER });
  const fp = oneShotFingerprint(ctl, host, port, body.fp);
  const { priv, sid, pub } = await qrOpenSession(ctl.host.platform, host, port, fp);
  ctl.qr = { priv, sid, pub, host, port, fp };
  return { sid, code: qrCheckCode(sid, pub), link: qrLoginLink(sid, pub) };
}

// The signing key the server holds for the name, asked on a connection of its own; null when it
// knows no such account.
async function registeredKey(ctl, session, name) {
  const reply = await oneShotRequest(ctl.host.platform, session.host, session.port, session.fp, lookup(name));
  if (reply?.t === 'keys') return reply.user === name && typeof reply.sign_pub === 'string' ? reply.sign_pub : null;
  if (codeOf(reply) === 'unknown_user') return null;
  throw new ServerError(codeOf(reply));
}

// The opened packet, once it is known to come from the account it names: signed by the identity
// inside it, which is the one the server holds for that name.
async function checkedAccount(ctl, session, packet) {
  let opened;
  try {
    opened = openQrPacket(session.priv, session.sid, packet);
  } catch (e) {
    if (e instanceof ServerError) throw e;
    throw new UserError(BROKEN_PACKET);
  }
  const { content, signPub } = opened;
  const name = text(content?.name).trim().toLowerCase();
  const state = content?.state;
  if (!validAccountName(name) || state === null || typeof state !== 'object' || Array.isArray(state)) {
    throw new UserError(BROKEN_PACKET);
  }
  if ((await registeredKey(ctl, session, name)) !== signPub) throw new UserError(BROKEN_PACKET);
  return { name, state };
}

async function qrPoll(ctl, body) {
  const session = ctl.qr;
  if (!session) throw new UserError(QR_EXPIRED);
  const pw = text(body.pw);
  if (pw.length < MIN_PASSWORD) throw new UserError(QR_SHORT_PASSWORD);
  const packet = await qrFetchPacket(ctl.host.platform, session.host, session.port, session.fp, session.sid);
  if (packet === null) return { done: false };
  const { name, state } = await checkedAccount(ctl, session, packet);
  const vault = new Vault(ctl.host.platform.storage, `${name}/vault.json`, pw);
  if (await vault.exists()) throw new UserError(accountExists(name));
  // This device is a device of its own to the server: it makes its own id at its first login.
  if (state.settings !== null && typeof state.settings === 'object') delete state.settings.dev_id;
  await vault.save(state);
  if (ctl.qr === session) ctl.qr = null;
  return { done: true, name };
}

function qrInfo(ctl, body) {
  const { sid, pub } = qrParse(body.text);
  return { code: qrCheckCode(sid, pub) };
}

// The account leaves this device only on its password: an unattended window is not enough.
async function qrApprove(ctl, body) {
  const { sid, pub } = qrParse(body.text);
  const c = ctl.need();
  if (!c.vault.isPassword(text(body.pw))) throw new VaultPasswordError(WRONG_PASSWORD);
  await c.qrApprove(sid, pub);
  try {
    await forget(ctl);
  } finally {
    logoutCore(ctl);
  }
  return {};
}

// The query after the first "?", as form data.
function verifyQuery(link) {
  const at = link.indexOf('?');
  return new URLSearchParams(at < 0 ? '' : link.slice(at + 1));
}

function verify(ctl, body) {
  const link = text(body.qr);
  if (!VERIFY_PREFIXES.some((p) => link.startsWith(p))) throw new UserError(NOT_VERIFY_QR);
  const query = verifyQuery(link);
  const user = query.get('u') ?? '';
  const k = query.get('k') ?? '';
  if (!user || !k) throw new UserError(NOT_VERIFY_QR);
  const number = ctl.need().safetyNumberOf(user);
  if (!number) throw new UserError(noChatYet(user));
  return { user, match: number.replace(/\s/g, '') === k };
}

let decoder = null;

async function decodeQrAction(ctl, body) {
  decoder ??= import('./qrdecode.js').catch((e) => {
    decoder = null;
    throw e;
  });
  const { decodeQr } = await decoder;
  return { text: await decodeQr(text(body.image)) };
}

export const LINK_ACTIONS = [
  ['qr_new', qrNew],
  ['qr_poll', qrPoll],
  ['qr_info', qrInfo],
  ['qr_approve', qrApprove],
  ['verify', verify],
  ['decode_qr', decodeQrAction],
];
