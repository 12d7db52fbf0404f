// The small JSON files beside the account folders (chosen server, last login, remembered login,
// fallback server, window frame, support tokens) and the account actions on local data.
import { b64decode, b64encode, utf8Decode, utf8Encode } from '../core/bytes.js';
import { PinMismatch, ServerError } from '../core/errors.js';
import { oneLine } from '../core/log_text.js';
import { requestEmailCode } from '../core/one_shot.js';
import { normalizeFingerprint } from '../core/pinned.js';
import { builtInServer } from './builtin_server.js';
import { UnreachableError, UserError, failureText } from './error_text.js';
import { isRecord } from '../core/history.js';

export const CODE_PORT_TEXT = 'Порт сервера должен быть числом (открой «⚙ Сервер»).';
export const CODE_NO_SERVER = 'Не указан сервер (открой «⚙ Сервер»).';
export const FALLBACK_FP_NEEDED = 'Впиши отпечаток сертификата запасного сервера.';
export const SUPPORT_TOKENS_FILE = 'support_tokens.json';
export const DEFAULT_PORT = 7777;
export const NEED_HOST = 'Впиши адрес сервера.';
export const PORT_NOT_NUMBER = 'Порт должен быть числом.';
export const PORT_RANGE = 'Порт должен быть числом от 1 до 65535.';
export const NO_FINGERPRINT = 'Не знаю отпечаток сервера: впиши его в «Другой сервер».';
export const BAD_FINGERPRINT = 'Отпечаток сервера — 64 шестнадцатеричные цифры.';
const FILES_DIR = 'files';

const text = (value) => (value === null || value === undefined ? '' : String(value));
const nowMs = (ctl) => (ctl.clock ?? Date).now();
const pad = (n) => String(n).padStart(2, '0');

// Local date and time as "yyyymmdd-hhmmss".
export function stamp(ms) {
  const d = new Date(ms);
  const date = `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}`;
  return `${date}-${pad(d.getHours())}${pad(d.getMinutes())}${pad(d.getSeconds())}`;
}

// Digits only, 1 to 65535; a number in the body counts as its digits.
export function readPort(value, { fallback = null, notNumber = PORT_NOT_NUMBER, range = PORT_RANGE } = {}) {
  const digits = text(value).trim();
  if (digits === '' && fallback !== null) return fallback;
  if (!/^[0-9]{1,6}$/.test(digits)) throw new UserError(notNumber);
  const port = Number(digits);
  if (port < 1 || port > 65535) throw new UserError(range);
  return port;
}

// The pin of the server this login is connected to, else of its primary server.
export function connectedPin(ctl) {
  const c = ctl.c;
  if (!c) return null;
  const addr = ctl.net_.addr || (ctl.primary ? `${ctl.primary[0]}:${ctl.primary[1]}` : '');
  const pin = addr ? c.serverPins[addr] : undefined;
  return typeof pin === 'string' && pin ? pin : null;
}

// A connection of its own has no remembered pin to fall back on: the configured fingerprint, else
// the built-in server's when it is that server, else the open account's pin for the address.
// Without one nothing is sent: the first certificate offered would be trusted blindly.
export function oneShotFingerprint(ctl, host, port, fp) {
  const configured = text(fp).trim();
  if (configured) return configured;
  const builtIn = builtInServer;
  if (builtIn && builtIn.host.toLowerCase() === text(host).toLowerCase() && builtIn.port === port) return builtIn.fp;
  const pin = ctl.c?.serverPins[`${host}:${port}`];
  if (typeof pin === 'string' && pin) return pin;
  throw new UserError(NO_FINGERPRINT);
}

export const isFingerprint = (fp) => /^[0-9a-f]{64}$/.test(normalizeFingerprint(text(fp)));

async function exists(ctl, rel) {
  try {
    return typeof (await ctl.host.readText(rel)) === 'string';
  } catch {
    return false;
  }
}

// The first of nameFor(1), nameFor(2) … that no file holds: a moved file never lands on another.
export async function moveAsideName(ctl, nameFor) {
  for (let n = 1; ; n++) {
    const name = nameFor(n);
    if (!(await exists(ctl, name))) return name;
  }
}

// {text, value}: the file's text (null when missing or unreadable) and its record, null unless
// it is a JSON object.
async function readRaw(ctl, rel) {
  let raw;
  try {
    raw = await ctl.host.readText(rel);
  } catch {
    return { raw: null, value: null };
  }
  if (typeof raw !== 'string') return { raw: null, value: null };
  try {
    const value = JSON.parse(raw);
    return { raw, value: isRecord(value) ? value : null };
  } catch {
    return { raw, value: null };
  }
}

const reported = new WeakMap();

// A damaged file reads as absent and is reported once per start.
export async function readSetting(ctl, rel) {
  const { raw, value } = await readRaw(ctl, rel);
  if (raw !== null && value === null) {
    const seen = reported.get(ctl) ?? new Set();
    reported.set(ctl, seen);
    if (!seen.has(rel)) ctl.host.log(`файл ${rel} повреждён и не читается`);
    seen.add(rel);
  }
  return value;
}

// A damaged file under the name is moved aside first, so nothing the user might recover is lost.
export async function writeSetting(ctl, rel, value) {
  const { raw, value: old } = await readRaw(ctl, rel);
  if (raw !== null && old === null) {
    const aside = await moveAsideName(ctl, (n) => `${rel}.bad-${stamp(nowMs(ctl))}${n > 1 ? `-${n}` : ''}`);
    await ctl.host.rename(rel, aside);
    ctl.host.log(`повреждённый файл ${rel} отложен как ${aside}`);
  }
  await ctl.writeJson(rel, value);
}

// A stored port that is no port reads as the usual one.
function storedPort(value) {
  try {
    return readPort(value, { fallback: DEFAULT_PORT });
  } catch {
    return DEFAULT_PORT;
  }
}

export async function defaultServer(ctl) {
  const s = await readSetting(ctl, 'server.json');
  if (s && typeof s.host === 'string' && s.host !== '') {
    return { host: s.host, port: storedPort(s.port), fp: typeof s.fp === 'string' ? s.fp : '' };
  }
  return builtInServer ? { ...builtInServer } : { host: '', port: DEFAULT_PORT, fp: '' };
}

export async function lastLogin(ctl) {
  return (await readSetting(ctl, 'last.json')) ?? {};
}

export async function loadFallback(ctl) {
  const f = await readSetting(ctl, 'fallback.json');
  if (!f || typeof f.host !== 'string' || f.host === '') return null;
  return { host: f.host, port: storedPort(f.port), fp: text(f.fp), invite: text(f.invite) };
}

// A fallback is only trusted by its fingerprint, never on first use.
export const usableFallback = (fb) => (fb && isFingerprint(fb.fp) ? fb : null);

export async function forget(ctl) {
  await ctl.host.remove('session.json');
}

// A failed remember leaves no remembered login behind: an older one would log in with a stale
// user or password.
export async function remember(ctl, user, host, port, password) {
  try {
    const sealed = await ctl.host.protect(utf8Encode(password));
    await writeSetting(ctl, 'session.json', { user, host, port, pw: b64encode(sealed) });
    return true;
  } catch (e) {
    const why = oneLine(failureText(e));
    ctl.host.log(`запомнить вход не удалось: ${why}`);
    try {
      await forget(ctl);
    } catch (removal) {
      ctl.host.log(`удаление session.json не удалось: ${oneLine(failureText(removal))}`);
    }
    ctl.onWarning(failureText(e));
    return false;
  }
}

// {record, password} of a remembered login that this user's data protection still opens.
export async function savedLogin(ctl) {
  const record = await readSetting(ctl, 'session.json');
  if (!record || typeof record.pw !== 'string' || record.pw === '' || typeof record.user !== 'string') return null;
  try {
    const password = utf8Decode(await ctl.host.unprotect(b64decode(record.pw)));
    return { record, password };
  } catch {
    return null;
  }
}

async function rServerSet(ctl, body) {
  const host = text(body.host).trim();
  if (!host) throw new UserError(NEED_HOST);
  const port = readPort(body.port, { fallback: DEFAULT_PORT });
  // Kept in the form it is compared in: a fingerprint typed with colons or in capitals would
  // otherwise read as a changed certificate at every login.
  const fp = normalizeFingerprint(text(body.fp));
  if (fp !== '' && !isFingerprint(fp)) throw new UserError(BAD_FINGERPRINT);
  await writeSetting(ctl, 'server.json', { host, port, fp });
  return {};
}

async function rCodeRequest(ctl, body) {
  const port = readPort(body.port, { notNumber: CODE_PORT_TEXT, range: CODE_PORT_TEXT });
  const host = text(body.host).trim();
  if (!host) throw new UserError(CODE_NO_SERVER);
  const fp = oneShotFingerprint(ctl, host, port, body.fp);
  try {
    await requestEmailCode(ctl.host.platform, host, port, text(body.email).trim(), fp);
  } catch (e) {
    if (e instanceof ServerError || e instanceof PinMismatch) throw e;
    throw new UnreachableError(`Сервер ${host}:${port} недоступен (${failureText(e)}). Проверь интернет и попробуй ещё раз.`);
  }
  return {};
}

async function rFallbackGet(ctl) {
  const fb = ctl.fallback ?? (await loadFallback(ctl));
  return fb ? { ...fb } : {};
}

async function rFallbackSet(ctl, body) {
  const host = text(body.host).trim();
  if (!host) {
    ctl.fallback = null;
    await ctl.host.remove('fallback.json');
    return {};
  }
  const port = readPort(body.port, { fallback: DEFAULT_PORT });
  const fp = text(body.fp).trim();
  if (!isFingerprint(fp)) throw new UserError(FALLBACK_FP_NEEDED);
  const record = { host, port, fp, invite: text(body.invite).trim() };
  await writeSetting(ctl, 'fallback.json', record);
  ctl.fallback = record;
  return {};
}

async function rWinGet(ctl) {
  const w = await readSetting(ctl, 'window.json');
  return { frame: w?.frame === true };
}

async function rWinSet(ctl, body) {
  const w = (await readSetting(ctl, 'window.json')) ?? {};
  w.frame = Boolean(body.frame);
  await writeSetting(ctl, 'window.json', w);
  return {};
}

// The plain files directly inside the account's file cache; subfolders are left alone.
async function cacheFiles(ctl, c) {
  const dir = `${c.dir}/${FILES_DIR}`;
  const list = await ctl.host.list(dir);
  const entries = Array.isArray(list) ? list.filter((e) => e && !e.dir && typeof e.name === 'string') : [];
  return { dir, entries };
}

const messageCount = (c) => Object.values(c.history).reduce((n, list) => n + (Array.isArray(list) ? list.length : 0), 0);

async function rStorageInfo(ctl) {
  const c = ctl.need();
  const { entries } = await cacheFiles(ctl, c);
  const bytes = entries.reduce((n, e) => n + (Number.isSafeInteger(e.size) && e.size > 0 ? e.size : 0), 0);
  return { bytes, files: entries.length, msgs: messageCount(c) };
}

async function rStorageClear(ctl) {
  const c = ctl.need();
  const { dir, entries } = await cacheFiles(ctl, c);
  for (const e of entries) await ctl.host.remove(`${dir}/${e.name}`);
  return {};
}

function rCabinet(ctl) {
  const c = ctl.need();
  const mine = c.mySafetyNumber;
  return {
    name: c.name,
    addr: ctl.addr,
    chats: Object.keys(c.history).length,
    groups: Object.keys(c.groups).length,
    msgs: messageCount(c),
    mine,
    tls: connectedPin(ctl),
    vault: c.hasPassword,
    opks: c.identity.opks.size,
    qr: `ombrel://verify?u=${c.name}&k=${mine.replace(/\s/g, '')}`,
  };
}

async function rChangePassword(ctl, body) {
  const c = ctl.need();
  const next = body.new;
  await c.changePassword(body.old, next);
  const saved = await savedLogin(ctl);
  if (saved) await remember(ctl, saved.record.user, saved.record.host, saved.record.port, next);
  return {};
}

export const SETTINGS_ACTIONS = [
  ['server_set', rServerSet],
  ['code_request', rCodeRequest],
  ['fallback_get', rFallbackGet],
  ['fallback_set', rFallbackSet],
  ['win_get', rWinGet],
  ['win_set', rWinSet],
  ['storage_info', rStorageInfo],
  ['storage_clear', rStorageClear],
  ['cabinet', rCabinet],
  ['change_password', rChangePassword],
];
