// Every failure the user sees becomes one Russian sentence here, and the small input rules the
// controller's actions share live beside it. Kinds are told apart by class, never by their text:
// a server's or a library's text may contain any word. Nothing here ever throws.
import { KeyChanged, PinMismatch, ServerError } from '../core/errors.js';
import { VaultPasswordError } from '../core/vault.js';
import { CLIENT_VERSION } from '../core/protocol.js';
import { dict, isMuted as mutedAt, isRecord, randomId } from '../core/history.js';

export { CLIENT_VERSION };

// A refusal whose message is the text for the user.
export class UserError extends Error {}

// A server that cannot be reached, or a wait that ran out.
export class UnreachableError extends Error {}

// Looked up by code from outside, so a Map: "constructor" or "__proto__" is just an unknown code.
export const serverErrorTexts = new Map([
  ['file_too_big', 'Файл слишком большой для сервера: до 4 ГБ.'],
  ['quota', 'Закончилось место для твоих файлов на сервере. Подожди, пока получатели скачают старые файлы.'],
  ['server_full', 'На сервере сейчас мало места для файлов. Попробуй позже или отправь файл поменьше.'],
  ['no_file', 'Файл больше не хранится на сервере: его уже скачали или он устарел. Попроси прислать ещё раз.'],
  ['testers_only', 'Фон профиля пока доступен только тестировщикам Tolva.'],
  ['bad_invite', 'Неверный или уже использованный код приглашения.'],
  ['name_taken', 'Это имя уже занято.'],
  ['bad_email', 'Неверный адрес почты.'],
  ['email_taken', 'На эту почту уже зарегистрирован аккаунт.'],
  ['bad_code', 'Неверный код из письма.'],
  ['code_expired', 'Код устарел или не запрашивался. Запроси новый.'],
  ['mail_failed', 'Не удалось отправить письмо. Сообщи администратору.'],
  ['closed', 'На этом сервере регистрация закрыта: нужен код приглашения от администратора.'],
  ['bad_name', 'Имя: 2–32 символа, латиница, цифры, _ . -'],
  ['auth_failed', 'Это имя занято другим человеком (ключи не совпали).'],
  ['unknown_user', 'Такого пользователя нет на сервере.'],
  ['blocked', 'Слишком много неудачных попыток. Подожди 5 минут.'],
  ['bad_uname', 'Имя: латиница, цифры и _, от 4 до 32 знаков, начинается с буквы.'],
  ['uname_taken', 'Это имя уже занято.'],
  ['rate_limited', 'Слишком часто. Подожди несколько секунд.'],
  ['queue_full', 'У получателя переполнена очередь.'],
  ['reset_expired', 'Код сброса устарел или не выдавался. Напиши в поддержку ещё раз.'],
  ['bad_reset', 'Неверный код сброса. Проверь логин и код (после 5 ошибок код сгорает).'],
  ['no_update', 'Обновление пока недоступно.'],
  ['update_corrupt', 'Файл обновления повреждён, загрузи ещё раз.'],
  ['update_incomplete', 'Файл обновления загрузился не полностью.'],
  ['bad_update', 'Неверная версия или размер файла обновления.'],
  ['file_corrupt', 'Файл повреждён.'],
  ['not_found', 'Не найдено.'],
  ['banned', 'Аккаунт заблокирован администратором. Если это ошибка — напиши в поддержку.'],
  ['muted', 'Администратор временно запретил тебе писать сообщения.'],
  ['no_files', 'Администратор запретил тебе отправлять файлы.'],
  ['no_profile', 'Администратор запретил тебе менять профиль.'],
]);

export const PIN_MISMATCH_USER_TEXT =
  'ОПАСНО: сертификат сервера не совпал с отпечатком! Возможна подмена сервера. Не входи и сообщи администратору.';
export const WRONG_PASSWORD_USER_TEXT = 'Неверный пароль. Если забыл — нажми «Забыл пароль».';
export const keyChangedText = (user) =>
  `У «${textOf(user)}» изменился ключ! Возможна подмена. Сверь отпечаток лично или по звонку.`;
export const NETWORK_TEXT_PREFIX = 'Не удалось подключиться. Проверь интернет. (';
export const TIMEOUT_TEXT = 'timeout';

const NETWORK_WORDS = /timeout|timed out|connect|refused|reset|closed|unreachable|dns|resolve|os error/i;
const NETWORK_CUT = 80;
const PLAIN_CUT = 200;

// Any value as text; a value whose own conversion throws (no prototype, a throwing toString)
// still gives its tag.
export function textOf(value) {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

// A body member as text: missing (null or undefined) is the empty text.
export const asText = (v) => (v !== null && v !== undefined ? textOf(v) : '');

// An error object's message, any other value's text form.
export function failureText(failure) {
  try {
    return failure instanceof Error ? textOf(failure.message) : textOf(failure);
  } catch {
    return textOf(failure);
  }
}

export function errorText(failure) {
  if (failure instanceof PinMismatch) return PIN_MISMATCH_USER_TEXT;
  if (failure instanceof VaultPasswordError) return WRONG_PASSWORD_USER_TEXT;
  if (failure instanceof KeyChanged) return keyChangedText(failure.user);
  if (failure instanceof ServerError) {
    return serverErrorTexts.get(failure.code) ?? `Ошибка сервера: ${textOf(failure.code)}`;
  }
  if (failure instanceof UserError || failure instanceof UnreachableError) return textOf(failure.message);
  const text = failureText(failure);
  if (NETWORK_WORDS.test(text)) return `${NETWORK_TEXT_PREFIX}${text.slice(0, NETWORK_CUT)})`;
  return text.slice(0, PLAIN_CUT);
}

// Member name → failure, as a record or a Map; the names come from outside, so the result has no
// prototype and "__proto__" stays a member like any other.
export function errorTexts(byMember) {
  const out = dict();
  if (byMember === null || typeof byMember !== 'object') return out;
  const entries = byMember instanceof Map ? byMember.entries() : Object.entries(byMember);
  for (const [member, failure] of entries) out[member] = errorText(failure);
  return out;
}

// The operation is not cancelled: its late result is dropped.
// `clock` {sleep(ms, signal)} measures the time in place of a timer of its own, for callers whose
// time is injected; its wait is called off once the race is decided.
export function withTimeout(pending, ms, clock = null) {
  let timer;
  const stop = new AbortController();
  const expiry = new Promise((_, reject) => {
    const expire = () => reject(new UnreachableError(TIMEOUT_TEXT));
    if (clock) clock.sleep(ms, stop.signal).then(expire);
    else timer = setTimeout(expire, ms);
  });
  return Promise.race([Promise.resolve(pending), expiry]).finally(() => {
    clearTimeout(timer);
    stop.abort();
  });
}

export function randomHex(n) {
  return randomId(n);
}

const ACCOUNT_NAME = /^[a-z0-9_][a-z0-9._-]{1,31}$/;
// Names the file systems reserve for devices, compared with the part before the first dot.
const DEVICE_NAME = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/;

export function validAccountName(name) {
  if (typeof name !== 'string' || !ACCOUNT_NAME.test(name)) return false;
  if (name.includes('..') || name.endsWith('.')) return false;
  return !DEVICE_NAME.test(name.split('.')[0]);
}

// Control characters (tab, line feed and carriage return stay), zero-width characters and the
// direction overrides and isolates, which could disguise what a text says.
// eslint-disable-next-line no-control-regex -- removing control characters is the point
const UNSAFE_CHARS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F\u200B-\u200F\u202A-\u202E\u2060-\u2069\uFEFF]/g;

// The first n code points of a text.
export function cutCodePoints(text, n) {
  let end = 0;
  let count = 0;
  while (end < text.length && count < n) {
    end += text.codePointAt(end) > 0xffff ? 2 : 1;
    count++;
  }
  return text.slice(0, end);
}

// The first n UTF-16 units, one fewer when the cut would leave half of a surrogate pair.
export function cutUnits(text, n) {
  if (text.length <= n) return text;
  const last = text.charCodeAt(n - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? n - 1 : n);
}

export function cleanText(value, n) {
  const text = value === null || value === undefined ? '' : textOf(value);
  return cutCodePoints(text.replace(UNSAFE_CHARS, ''), n);
}

export const imageDataUrlPattern = /^data:image\/(png|jpeg|webp|gif);base64,[A-Za-z0-9+/]+={0,2}$/;
export const gifRefPattern = /^gif:[A-Za-z0-9_-]{16,32}\.[A-Za-z0-9+/]{43}=$/;

const isDataUrl = (v, max) => v.length <= max && imageDataUrlPattern.test(v);
const isGifRef = (v) => gifRefPattern.test(v);
const BACKGROUND_NAME = /^b:[a-z0-9]{1,12}$/;
const COVER_NAME = /^p:[a-z0-9]{1,12}$/;
const STYLE_NAME = /^[a-z0-9]{1,12}$/;

const PROFILE_TEXT_LIMITS = [
  ['display', 32],
  ['about', 140],
  ['channel', 64],
  ['uname', 32],
  ['bday', 10],
  ['estatus', 8],
];

// Field → the test a non-empty value must pass to be kept, in the order they are checked.
const PROFILE_FORMS = [
  ['uname', (v) => /^[a-z0-9_]{1,32}$/.test(v)],
  ['bday', (v) => /^([0-9]{4}-)?[0-9]{2}-[0-9]{2}$/.test(v)],
  ['ncolor', (v) => /^#[0-9a-fA-F]{6}$/.test(v)],
  ['frame', (v) => STYLE_NAME.test(v)],
  ['nfont', (v) => STYLE_NAME.test(v)],
  ['fanim', (v) => STYLE_NAME.test(v)],
  ['pbg', (v) => BACKGROUND_NAME.test(v) || isGifRef(v) || isDataUrl(v, 150000)],
  ['avatar', (v) => isGifRef(v) || isDataUrl(v, 60000)],
  ['cover', (v) => COVER_NAME.test(v) || isGifRef(v) || isDataUrl(v, 150000)],
];

const present = (record, key) => Object.hasOwn(record, key) && record[key] !== undefined;

// A profile the server relayed: its keys come from outside, so the copy has no prototype.
export function cleanProfile(profile) {
  if (!isRecord(profile)) return dict();
  const out = dict(profile);
  for (const [key, limit] of PROFILE_TEXT_LIMITS) {
    if (present(out, key)) out[key] = cleanText(out[key], limit);
  }
  for (const [key, fits] of PROFILE_FORMS) {
    if (!present(out, key) || out[key] === '') continue;
    if (typeof out[key] !== 'string' || !fits(out[key])) out[key] = '';
  }
  return out;
}

// The chat's mute flag, against now unless a time in seconds is given.
export function isMuted(meta, now = Date.now() / 1000) {
  return mutedAt(meta, now);
}

const PREVIEW_CUT = 60;

function fileIcon(mime) {
  const m = typeof mime === 'string' ? mime : '';
  if (m.startsWith('audio')) return '🎤';
  if (m.startsWith('image')) return '🖼';
  if (m.startsWith('video')) return '🎬';
  return '📎';
}

export function previewText(msg) {
  const text = typeof msg?.text === 'string' ? msg.text : '';
  const file = msg?.f;
  if (isRecord(file)) {
    if (file.vm) return '📹 Видеосообщение';
    if (file.stk) return '🎨 Стикер';
    if (file.gif) return 'GIF';
    const label = text || (typeof file.n === 'string' ? file.n : '');
    return cutUnits(`${fileIcon(file.m)} ${label}`, PREVIEW_CUT);
  }
  return cutUnits(text, PREVIEW_CUT);
}

function versionParts(version) {
  return textOf(version)
    .split('.')
    .map((piece) => Number(/^[0-9]+/.exec(piece)?.[0] ?? 0));
}

// Whether version a is newer than version b.
export function newerVersion(a, b) {
  const pa = versionParts(a);
  const pb = versionParts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}
