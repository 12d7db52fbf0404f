// The chat context menu and its dialogs: pin, archive, mute, read marks, contacts, clearing,
// blocking and deleting a chat.
import { api } from '../../../lib/api.js';
import { h } from '../../../lib/dom.js';
import { dn } from '../../../lib/text.js';
import { ask, closeModal, modal } from '../../../components/modal/modal.js';
import { toast } from '../../../components/toast/toast.js';
import { ctxMenu } from '../../../components/ctx_menu/ctx_menu.js';
import { CONTACTS, contactSet } from '../../contacts/contacts.js';
import { C } from '../chat_state.js';
import { loadChats } from './list.js';
import { fmtTime, isPerson, muteEnd } from './rules.js';
import * as R from '../../../strings/ru.js';
import { viewCalls } from '../view_calls.js';

const personOf = (row) => String(row.key).slice(1);

export async function setMeta(key, fields) {
  await api('meta', { chat: key, ...fields });
  await loadChats();
}

export const MUTES = [
  [R.CM_MUTE_1H, 3600],
  [R.CM_MUTE_8H, 8 * 3600],
  [R.CM_MUTE_2D, 48 * 3600],
  [R.CM_MUTE_EVER, 0],
];

// seconds 0: for good.
export async function muteFor(row, seconds) {
  const until = seconds ? Math.floor(Date.now() / 1000) + seconds : 0;
  await setMeta(row.key, { mute: seconds ? until : true });
  viewCalls.renderDetail();
  toast(seconds ? R.cmMutedUntil(fmtTime(until)) : R.CM_MUTED);
}

export function muteMenu(row, x, y) {
  return ctxMenu(x, y, MUTES.map(([label, s]) => [label, () => muteFor(row, s), false, s ? 'clock' : 'bell-off']));
}

async function clearHistory(row) {
  if (!(await ask(R.CLEAR_TITLE, R.CLEAR_TEXT, R.CLEAR_OK, true))) return;
  await api('clear_chat', { chat: row.key });
  if (C.cur === row.key) await viewCalls.refresh();
  await loadChats();
  toast(R.CLEARED);
}

export async function blockUser(row, on) {
  const name = personOf(row);
  if (on && !(await ask(R.blockTitle(dn(name)), R.BLOCK_TEXT, R.CM_BLOCK, true))) return;
  await api('block', { name, on });
  await loadChats();
  if (C.cur === row.key) viewCalls.renderHead();
  toast(on ? R.BLOCKED : R.UNBLOCKED);
}

async function deleteChat(row, everyone) {
  closeModal();
  try {
    await api('delete_chat', { chat: row.key, everyone });
  } catch (e) {
    toast(e.message, true);
    return;
  }
  if (C.cur === row.key) viewCalls.closeChat();
  await loadChats();
  toast(R.DELETED);
}

export function deleteDialog(row) {
  const btn = (text, cls, everyone) => h('button', { type: 'button', class: cls, text, on: { click: () => deleteChat(row, everyone) } });
  const buttons = row.fav
    ? [btn(R.CLEAR_OK, 'btn bad', false)]
    : [btn(R.DEL_BOTH, 'btn bad', true), btn(R.DEL_MINE, 'btn', false),
      h('button', { type: 'button', class: 'btn ghost', text: R.CANCEL, 'data-close': '' })];
  const text = row.fav ? R.DEL_SAVED_TEXT : R.delText(dn(personOf(row)));
  return modal([h('h3', { text: R.DEL_TITLE }), h('p', { class: 'mut', text }), h('div', { class: 'row-btns col' }, buttons)]);
}

// The items of a row's menu, in their order.
export function chatItems(row, x, y) {
  const person = isPerson(row);
  const name = personOf(row);
  const items = [[row.pin ? R.CM_UNPIN : R.CM_PIN, () => setMeta(row.key, { pin: !row.pin }), false, row.pin ? 'pin-off' : 'pin']];
  if (!row.fav) {
    items.push([row.arch ? R.CM_UNARCH : R.CM_ARCH, async () => {
      await setMeta(row.key, { arch: !row.arch });
      toast(row.arch ? R.CM_UNARCHIVED : R.CM_ARCHIVED);
    }, false, row.arch ? 'archive-x' : 'archive']);
  }
  if (row.mute) {
    const end = muteEnd(row);
    items.push([end ? R.cmUnmuteUntil(end) : R.CM_UNMUTE, () => setMeta(row.key, { mute: false }), false, 'bell']);
  } else {
    items.push([R.CM_MUTE, () => muteMenu(row, x, y), false, 'bell-off', true]);
  }
  if (Number(row.unread) > 0 || row.mu) {
    items.push([R.CM_READ, async () => {
      await api('mark_read', { chat: row.key });
      await loadChats();
    }, false, 'mail-open']);
  } else {
    items.push([R.CM_UNREAD, () => setMeta(row.key, { mu: true }), false, 'mail']);
  }
  if (person) {
    const on = CONTACTS.has(name);
    items.push([on ? R.CM_UNCONTACT : R.CM_CONTACT, () => contactSet(name, !on).catch((e) => toast(e.message, true)),
      false, on ? 'user-minus' : 'user-plus']);
  }
  items.push([R.CM_CLEAR, () => clearHistory(row), false, 'eraser']);
  if (person) {
    items.push([row.blocked ? R.CM_UNBLOCK : R.CM_BLOCK, () => blockUser(row, !row.blocked), !row.blocked,
      row.blocked ? 'user-check' : 'ban']);
  }
  if (String(row.key).startsWith('@')) {
    items.push([row.fav ? R.CM_CLEAR_SAVED : R.CM_DELETE_CHAT, () => deleteDialog(row), true, 'trash']);
  }
  return items;
}

export function chatMenu(row, x, y) {
  return ctxMenu(x, y, chatItems(row, x, y));
}
