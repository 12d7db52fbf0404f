// The controller's actions for the people around the account: direct chats opened by name or
// public username, groups, a chat's information panel, presence, profiles, user search,
// contacts, blocks and the privacy choices. Each handler takes the controller and the call's
// body and answers with plain JSON.
import { ServerError } from '../core/errors.js';
import { dict, isRecord } from '../core/history.js';
import { chatList } from './chat_actions.js';
import {
  UserError, asText, cleanProfile, cleanText, cutUnits, errorTexts, gifRefPattern, imageDataUrlPattern, withTimeout,
} from './error_text.js';

export const UNKNOWN_OP = 'Неизвестное действие.';
export const NEED_GROUP_NAME = 'Придумай название группы.';
export const NO_GROUP = 'Группы нет.';
export const LOOK_OWNER_ONLY = 'Оформление меняет только владелец группы.';
export const BAD_AVATAR = 'Фото должно быть картинкой PNG, JPG, WEBP или GIF.';
export const BAD_COVER = 'Шапка должна быть картинкой PNG, JPG, WEBP или GIF.';
export const NO_SELF_BLOCK = 'Себя заблокировать нельзя.';
export const NO_SUCH_CONTACT = 'Этого человека нельзя добавить в контакты.';
export const PERSON_NOT_FOUND = 'Не нашли такого человека. Проверь @имя.';

// How long an action waits for the server before it answers "timeout"; the request goes on.
export const SERVER_WAIT_MS = 15_000;
export const UNAME_WAIT_MS = 10_000;

export const GROUP_NAME_MAX = 40;
export const SEARCH_MAX = 64;
export const PROFILES_MAX = 60;

const DISPLAY_MAX = 32;
const ABOUT_MAX = 140;
const CLEANED_EXTRAS = new Map([
  ['channel', 64],
  ['estatus', 8],
]);
const PROFILE_EXTRAS = ['channel', 'ncolor', 'bday', 'uname', 'cover', 'estatus', 'frame', 'nfont', 'pbg', 'fanim'];
const COVER_NAME = /^p:[a-z0-9]{1,12}$/;

const given = (v) => v !== null && v !== undefined;

// An account name as the user typed it: trimmed, lower-cased, every leading "@" removed. Whether
// it is a valid name is the server's to say.
export function normalName(value) {
  return asText(value).trim().toLowerCase().replace(/^@+/, '');
}

const nameList = (text) => asText(text).split(',').map(normalName).filter((n) => n !== '');

const isPicture = (v) => gifRefPattern.test(v) || imageDataUrlPattern.test(v);

// The partners of the direct chats and the own name, as the chat list has them.
function presence(ctl) {
  const engine = ctl.need();
  const names = chatList(engine).filter(([chat]) => chat.startsWith('@')).map(([chat]) => chat.slice(1));
  return withTimeout(engine.presence(names), SERVER_WAIT_MS);
}

function knownGroup(engine, gid) {
  const g = engine.groups[gid];
  if (!isRecord(g)) throw new UserError(NO_GROUP);
  return g;
}

const GROUP_OPS = new Map([
  ['add', (engine, gid, arg) => engine.groupAdd(gid, nameList(arg))],
  ['remove', (engine, gid, arg) => engine.groupRemove(gid, normalName(arg))],
  ['rename', (engine, gid, arg) => engine.groupRename(gid, asText(arg))],
  ['leave', (engine, gid) => engine.groupLeave(gid)],
]);

async function groupOp(ctl, { op, gid, arg }) {
  const engine = ctl.need();
  const run = GROUP_OPS.get(asText(op));
  if (!run) throw new UserError(UNKNOWN_OP);
  const id = asText(gid);
  knownGroup(engine, id);
  return { errors: errorTexts(await run(engine, id, arg)) };
}

// The keys are fetched and checked; a chat deleted earlier comes back into the list.
async function openDirect(engine, name) {
  await engine.keysOf(name);
  const chat = `@${name}`;
  if (engine.meta[chat]?.gone) {
    delete engine.meta[chat];
    await engine.save();
  }
  return { key: chat, name };
}

// Only a name the server does not know is tried as a public username: after any other failure
// (a changed key, the network) another account's chat must not open in its place.
async function openChat(ctl, { name }) {
  const engine = ctl.need();
  const wanted = normalName(name);
  try {
    return await openDirect(engine, wanted);
  } catch (e) {
    if (!(e instanceof ServerError) || e.code !== 'unknown_user') throw e;
    const found = await engine.findUsers(wanted).catch(() => []);
    const hit = found.find((r) => isRecord(r) && r.uname === wanted && typeof r.name === 'string');
    if (!hit) throw e;
    return openDirect(engine, hit.name);
  }
}

async function createGroup(ctl, { name, members }) {
  const engine = ctl.need();
  const title = cutUnits(asText(name).trim(), GROUP_NAME_MAX);
  if (title === '') throw new UserError(NEED_GROUP_NAME);
  return { key: `#${await engine.createGroup(title, nameList(members))}` };
}

function peer(ctl, { chat }) {
  const engine = ctl.need();
  const key = asText(chat);
  if (key.startsWith('@') && key.length > 1) return { group: false, fp: engine.safetyNumberOf(key.slice(1)) };
  const g = key.startsWith('#') ? engine.groups[key.slice(1)] : undefined;
  if (!isRecord(g) || !Array.isArray(g.members)) return {};
  const look = isRecord(g.look) && Object.keys(g.look).length > 0 ? g.look : null;
  return { group: true, members: [...g.members], owner: g.owner, look };
}

async function groupLook(ctl, { chat, look }) {
  const engine = ctl.need();
  const id = asText(chat).replace(/^#/, '');
  const g = knownGroup(engine, id);
  if (g.owner !== engine.name) throw new UserError(LOOK_OWNER_ONLY);
  return { errors: errorTexts(await engine.groupLook(id, isRecord(look) ? look : {})) };
}

// Only the optional fields the body names are sent, so the others stay as the server has them.
function profileExtras(body) {
  const extra = {};
  for (const key of PROFILE_EXTRAS) {
    if (!Object.hasOwn(body, key) || body[key] === undefined) continue;
    const limit = CLEANED_EXTRAS.get(key);
    extra[key] = limit ? cleanText(body[key], limit).trim() : asText(body[key]);
  }
  return extra;
}

async function profileSet(ctl, body) {
  const engine = ctl.need();
  const display = cleanText(body.display, DISPLAY_MAX).trim();
  const about = cleanText(body.about, ABOUT_MAX).trim();
  const extra = profileExtras(body);
  const avatar = asText(body.avatar);
  if (avatar !== '' && !isPicture(avatar)) throw new UserError(BAD_AVATAR);
  const cover = extra.cover ?? '';
  if (cover !== '' && !COVER_NAME.test(cover) && !isPicture(cover)) throw new UserError(BAD_COVER);
  await withTimeout(engine.setProfile(display, about, avatar, extra), SERVER_WAIT_MS);
  return {};
}

function autodelDays(value) {
  const days = Number.parseInt(asText(value), 10);
  return Number.isFinite(days) ? days : 0;
}

async function privacyGet(ctl) {
  const engine = ctl.need();
  const srv = await withTimeout(engine.getPrivacy(), SERVER_WAIT_MS);
  const loc = {
    blocked: [...engine.blocked()].sort(),
    autodel: autodelDays(engine.settings.autodel),
    strangers: engine.settings.strangers === true,
  };
  return { srv, loc };
}

// The server's part first: when it fails, nothing local changes either.
async function privacySet(ctl, { srv, loc }) {
  const engine = ctl.need();
  if (given(srv)) await withTimeout(engine.setPrivacy(srv), SERVER_WAIT_MS);
  if (isRecord(loc)) await engine.setLocal(loc);
  return {};
}

async function block(ctl, { name, on }) {
  const engine = ctl.need();
  const who = normalName(name);
  if (who === engine.name) throw new UserError(NO_SELF_BLOCK);
  await engine.block(who, on !== false);
  return {};
}

async function findUsers(ctl, { q }) {
  const engine = ctl.need();
  const found = await withTimeout(engine.findUsers(cutUnits(asText(q), SEARCH_MAX)), SERVER_WAIT_MS);
  return found.map(cleanProfile);
}

function contacts(ctl) {
  return { list: ctl.need().contacts().sort() };
}

// A name with no chat yet must be found on the server: an account of that name first, else the
// account whose public username it is, so a username never hides the account of that name.
async function contactName(engine, name) {
  if (name === '' || name === engine.name) throw new UserError(NO_SUCH_CONTACT);
  if (engine.history[`@${name}`] !== undefined) return name;
  const found = (await engine.findUsers(name)).filter((r) => isRecord(r) && typeof r.name === 'string');
  const hit = found.find((r) => r.name === name) ?? found.find((r) => r.uname === name);
  if (!hit) throw new UserError(PERSON_NOT_FOUND);
  return hit.name;
}

async function contactSet(ctl, { name, on }) {
  const engine = ctl.need();
  const adding = on !== false;
  let who = normalName(name);
  if (adding) who = await contactName(engine, who);
  await engine.setContact(who, adding);
  return { name: who };
}

async function profiles(ctl, { users }) {
  const engine = ctl.need();
  const names = Array.isArray(users) ? users.slice(0, PROFILES_MAX).map(asText) : [];
  const out = dict();
  if (names.length === 0) return out;
  const got = await withTimeout(engine.profiles(names), SERVER_WAIT_MS);
  for (const [name, profile] of Object.entries(got)) out[name] = cleanProfile(profile);
  return out;
}

async function unameCheck(ctl, { uname }) {
  const engine = ctl.need();
  const answer = await withTimeout(engine.unameCheck(asText(uname)), UNAME_WAIT_MS);
  return answer ?? { ok: true, why: '' };
}

async function partner(ctl) {
  const engine = ctl.need();
  return { p: await withTimeout(engine.partner(), SERVER_WAIT_MS) };
}

// Rows of the controller's action table.
export const PEOPLE_ACTIONS = [
  ['presence', presence],
  ['group_op', groupOp],
  ['open_chat', openChat],
  ['create_group', createGroup],
  ['peer', peer],
  ['group_look', groupLook],
  ['profile_set', profileSet],
  ['privacy_get', privacyGet],
  ['privacy_set', privacySet],
  ['block', block],
  ['find_users', findUsers],
  ['contacts', contacts],
  ['contact_set', contactSet],
  ['profiles', profiles],
  ['uname_check', unameCheck],
  ['partner', partner],
];
