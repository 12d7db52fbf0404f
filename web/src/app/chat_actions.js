// The controller's actions for the chat list, a chat's history and what is done to messages and
// chats. Each handler takes the controller and the call's body and answers with plain JSON.
import { b64decode, unixNow } from '../core/bytes.js';
import { dict, isRecord } from '../core/history.js';
import {
  UserError, asText, cutCodePoints, cutUnits, errorTexts, isMuted, previewText,
} from './error_text.js';
import { REACTION_POINTS } from './engine_receiving.js';

export const SAVED_MESSAGES = 'Избранное';
export const MESSAGE_NOT_FOUND = 'Сообщение не найдено.';
export const EMPTY_MESSAGE = 'Пустое сообщение.';
export const REACTION_NOT_DELIVERED = 'реакция не доставлена: ';
export const OWN_PREFIX = 'Вы: ';
export const DEFAULT_FILE_NAME = 'файл';

export const TEXT_MAX = 4000;
export const QUOTE_MAX = 200;
export const HISTORY_DEFAULT = 400;
export const SEARCH_MIN = 2;
export const SEARCH_HITS = 60;
export const THUMB_MAX = 24000;
export const THUMB_PREFIX = 'data:image/jpeg;base64,';
export const TYPING_EVERY_MS = 2500;

const META_FLAGS = ['pin', 'mute', 'arch', 'draft', 'mu'];
const DIGITS = /^[0-9]+$/;

const given = (v) => v !== null && v !== undefined;
const isGroupKey = (chat) => chat.startsWith('#');

// A decimal integer above 0 is taken; anything else, a negative or a fraction included, asks for
// the default.
export function historyLimit(value) {
  const text = typeof value === 'number' ? String(value) : asText(value).trim();
  if (!DIGITS.test(text)) return HISTORY_DEFAULT;
  const n = Number(text);
  return Number.isSafeInteger(n) && n > 0 ? n : HISTORY_DEFAULT;
}

// Pairs of chat key and display name, in the list's own order.
export function chatList(engine) {
  const me = engine.name;
  const direct = new Set();
  for (const user of Object.keys(engine.pins)) direct.add(user);
  for (const chat of Object.keys(engine.history)) {
    if (chat.startsWith('@') && chat.length > 1) direct.add(chat.slice(1));
  }
  const users = [...direct].filter((u) => u !== me && !engine.meta[`@${u}`]?.gone).sort();
  return [
    [`@${me}`, SAVED_MESSAGES],
    ...users.map((u) => [`@${u}`, u]),
    ...Object.keys(engine.groups).map((gid) => [`#${gid}`, `# ${asText(engine.groups[gid]?.name)}`]),
  ];
}

const rowName = (display) => display.replace(/^[#\s]+/, '');

function groupLook(engine, chat) {
  const look = engine.groups[chat.slice(1)]?.look;
  return isRecord(look) && Object.keys(look).length > 0 ? look : null;
}

function lastStatus(engine, last, fav) {
  if (!last || fav || last.sys || last.from !== engine.name) return '';
  return last.st ?? 'sent';
}

function chatRow(engine, [chat, display], now, blocked) {
  const list = engine.history[chat] ?? [];
  const last = list[list.length - 1];
  const meta = engine.meta[chat] ?? {};
  const fav = chat === `@${engine.name}`;
  const group = isGroupKey(chat);
  const own = last && last.from === engine.name;
  return {
    key: chat,
    name: rowName(display),
    group,
    fav,
    last: last ? `${own ? OWN_PREFIX : ''}${previewText(last)}` : '',
    ts: last ? (last.ts ?? 0) : 0,
    unread: engine.unread(chat),
    last_st: lastStatus(engine, last, fav),
    pin: fav || meta.pin === true,
    mute: isMuted(meta, now),
    mute_until: typeof meta.mute === 'number' ? meta.mute : 0,
    look: group ? groupLook(engine, chat) : null,
    arch: !fav && meta.arch === true,
    mu: meta.mu === true,
    blocked: !group && blocked.has(chat.slice(1)),
    draft: typeof meta.draft === 'string' ? meta.draft : '',
  };
}

// Array sort is stable: equal rows keep the chat-list order.
function chats(ctl) {
  const engine = ctl.need();
  const now = unixNow();
  const blocked = engine.blocked();
  const rows = chatList(engine).map((entry) => chatRow(engine, entry, now, blocked));
  return rows.sort((a, b) => Number(b.pin) - Number(a.pin) || b.ts - a.ts);
}

function history(ctl, { chat, limit }) {
  const list = ctl.need().history[asText(chat)] ?? [];
  return list.slice(-historyLimit(limit));
}

export function quoteOf(engine, chat, id) {
  const rec = engine.find(chat, asText(id));
  if (!rec || rec.sys) return undefined;
  return { id: rec.id, from: rec.from, text: cutUnits(previewText(rec), QUOTE_MAX) };
}

const positive = (v) => Number.isFinite(Number(v)) && Number(v) > 0;

// The descriptor's extras the body sets, or nothing when it sets none.
function fileExtras(file) {
  const extra = {};
  if (given(file.dur)) extra.d = Number(file.dur);
  for (const flag of ['vm', 'stk', 'gif']) if (file[flag]) extra[flag] = 1;
  if (typeof file.th === 'string' && file.th.length <= THUMB_MAX && file.th.startsWith(THUMB_PREFIX)) {
    extra.th = file.th;
  }
  for (const side of ['w', 'h']) if (positive(file[side])) extra[side] = Math.round(Number(file[side]));
  return Object.keys(extra).length > 0 ? extra : undefined;
}

function sendAttached(engine, chat, file, text, re) {
  const name = given(file.name) ? asText(file.name) : DEFAULT_FILE_NAME;
  const mime = given(file.mime) ? asText(file.mime) : '';
  return engine.sendFile(chat, b64decode(file.data), name, mime, { text, re, extra: fileExtras(file) });
}

function sendForwarded(engine, chat, fw) {
  const source = engine.find(asText(fw.chat), asText(fw.id));
  if (!source) throw new UserError(MESSAGE_NOT_FOUND);
  return engine.sendMessage(chat, source.text, { fw: source.fw || source.from, file: source.f });
}

function sendPlain(engine, chat, text, re) {
  if (text.trim() === '') throw new UserError(EMPTY_MESSAGE);
  return engine.sendMessage(chat, text, { re });
}

async function send(ctl, body) {
  const engine = ctl.need();
  const chat = asText(body.chat);
  const text = cutUnits(asText(body.text), TEXT_MAX);
  const re = given(body.re) ? quoteOf(engine, chat, body.re) : undefined;
  let sent;
  if (isRecord(body.file)) sent = await sendAttached(engine, chat, body.file, text, re);
  else if (isRecord(body.fw)) sent = await sendForwarded(engine, chat, body.fw);
  else sent = await sendPlain(engine, chat, text, re);
  const [msg, errors] = sent;
  await engine.setMeta(chat, { draft: null });
  return { msg, errors: errorTexts(errors) };
}

async function edit(ctl, { chat, id, text }) {
  const errors = await ctl.need().editMessage(asText(chat), asText(id), cutUnits(asText(text), TEXT_MAX));
  return { errors: errorTexts(errors) };
}

async function deleteOne(ctl, { chat, id, everyone }) {
  const errors = await ctl.need().deleteMessage(asText(chat), asText(id), everyone !== false);
  return { errors: errorTexts(errors) };
}

async function deleteChat(ctl, { chat, everyone }) {
  const errors = await ctl.need().deleteChat(asText(chat), Boolean(everyone));
  return { errors: errorTexts(errors) };
}

async function react(ctl, { chat, id, emoji }) {
  const engine = ctl.need();
  const errors = errorTexts(await engine.react(asText(chat), asText(id), cutCodePoints(asText(emoji), REACTION_POINTS)));
  if (Object.keys(errors).length > 0) ctl.host.log(`${REACTION_NOT_DELIVERED}${JSON.stringify(errors)}`);
  return { errors };
}

async function markRead(ctl, { chat }) {
  const engine = ctl.need();
  const key = asText(chat);
  await engine.markRead(key);
  if (engine.meta[key]?.mu) await engine.setMeta(key, { mu: null });
  return {};
}

async function clearChat(ctl, { chat }) {
  const engine = ctl.need();
  const key = asText(chat);
  if (engine.history[key]) engine.history[key] = [];
  await engine.save();
  return {};
}

// A mute time that is not a later Unix time than now mutes nothing.
function muteValue(value, now) {
  if (value === true || value === false) return value;
  const at = Number.parseInt(asText(value), 10);
  return Number.isFinite(at) && at > now ? at : false;
}

function metaValues(body, now) {
  const values = dict();
  for (const flag of META_FLAGS) {
    if (!Object.hasOwn(body, flag)) continue;
    if (flag === 'mute') values.mute = muteValue(body.mute, now);
    else if (flag === 'draft') values.draft = cutUnits(asText(body.draft), TEXT_MAX);
    else values[flag] = body[flag];
  }
  return values;
}

async function meta(ctl, body) {
  const engine = ctl.need();
  await engine.setMeta(asText(body.chat), metaValues(body, unixNow()));
  return {};
}

// One notice every 2.5 s across all chats, sent without waiting; its failures stay quiet.
function typing(ctl, { chat }) {
  const engine = ctl.need();
  const now = Date.now();
  if (now - ctl.typed < TYPING_EVERY_MS) return {};
  ctl.typed = now;
  Promise.resolve(engine.typing(asText(chat))).catch(() => {});
  return {};
}

function searchable(rec) {
  const name = isRecord(rec.f) && typeof rec.f.n === 'string' ? rec.f.n : '';
  return `${typeof rec.text === 'string' ? rec.text : ''} ${name}`.toLowerCase();
}

// The newest hits so far, newest first; a hit goes after every kept one of the same time, as a
// stable sort would put it, so a common word costs no sort of thousands of matches.
function keepNewest(top, hit) {
  if (top.length === SEARCH_HITS && hit.rec.ts <= top[top.length - 1].rec.ts) return;
  let i = top.length;
  while (i > 0 && top[i - 1].rec.ts < hit.rec.ts) i--;
  top.splice(i, 0, hit);
  if (top.length > SEARCH_HITS) top.pop();
}

function search(ctl, { q }) {
  const engine = ctl.need();
  const query = asText(q).trim().toLowerCase();
  if (query.length < SEARCH_MIN) return [];
  const top = [];
  for (const [chat, display] of chatList(engine)) {
    const name = rowName(display);
    for (const rec of engine.history[chat] ?? []) {
      if (!rec.sys && searchable(rec).includes(query)) keepNewest(top, { chat, name, rec });
    }
  }
  return top.map(({ chat, name, rec }) => ({ chat, name, id: rec.id, from: rec.from, text: previewText(rec), ts: rec.ts }));
}

async function trust(ctl, { name }) {
  await ctl.need().acceptNewKey(asText(name));
  return {};
}

// Rows of the controller's action table.
export const CHAT_ACTIONS = [
  ['chats', chats],
  ['history', history],
  ['send', send],
  ['edit', edit],
  ['delete', deleteOne],
  ['delete_chat', deleteChat],
  ['react', react],
  ['mark_read', markRead],
  ['clear_chat', clearChat],
  ['meta', meta],
  ['typing', typing],
  ['search', search],
  ['trust', trust],
];
