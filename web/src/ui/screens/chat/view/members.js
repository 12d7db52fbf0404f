// The members panel of the open chat and the group menu.
import { api } from '../../../lib/api.js';
import { $, clear, h } from '../../../lib/dom.js';
import { dn, un } from '../../../lib/text.js';
import { ic } from '../../../components/icon/icon.js';
import { ctxMenu } from '../../../components/ctx_menu/ctx_menu.js';
import { ask, closeModal, modal } from '../../../components/modal/modal.js';
import { toast } from '../../../components/toast/toast.js';
import { peoplePicker } from '../../../components/people_picker/people_picker.js';
import { avatar, badges, nameNode } from '../../../looks/looks.js';
import { openGroupLook } from '../../../season/season.js';
import { ui } from '../../../state.js';
import * as R from '../../../strings/ru.js';
import { C, isSaved } from '../chat_state.js';
import { loadChats } from '../list/list.js';
import { memberOrder } from './rules.js';
import { viewCalls } from '../view_calls.js';

const gidOf = (key) => String(key ?? '').slice(1);

function memberRow(name, owner, canRemove) {
  const sub = name === ui.ME ? R.CV_ME : dn(name) !== un(name) ? `@${un(name)}` : null;
  return h('div', { class: 'mem', 'data-name': name },
    avatar(name, 34),
    h('div', { class: 'mem-t' }, h('div', {}, nameNode(name), badges(name), name === owner ? h('span', { class: 'own-l', text: R.CV_OWNER }) : null),
      sub ? h('small', { text: sub }) : null),
    canRemove && name !== ui.ME
      ? h('button', { type: 'button', class: 'mem-x', title: R.CV_REMOVE, on: { click: () => removeMember(name) } }, ic('user-minus', 16))
      : null);
}

async function removeMember(name) {
  if (!(await ask(R.CV_REMOVE_TITLE, R.cvRemoveText(dn(name)), R.CV_REMOVE, true))) return;
  try {
    await api('group_op', { op: 'remove', gid: gidOf(C.cur), arg: name });
  } catch (e) {
    toast(e.message, true);
    return;
  }
  await loadChats();
  await loadPeer();
}

export async function loadPeer() {
  const title = $('#peerT');
  const box = $('#peer');
  if (!title || !box) return;
  const key = C.cur;
  if (!key) return;
  if (isSaved(key, ui.ME)) {
    title.textContent = R.CV_FAV_TITLE;
    clear(box).append(R.CV_FAV_TEXT);
    return;
  }
  const p = await api('peer', { chat: key });
  if (C.cur !== key) return;
  if (p?.group) {
    const order = memberOrder(p.members, p.owner, ui.ME);
    title.textContent = R.cvMembers(order.length);
    clear(box).append(...order.map((n) => memberRow(n, p.owner, p.owner === ui.ME)));
  } else {
    title.textContent = R.CV_ENC_TITLE;
    clear(box).append(R.CV_ENC_TEXT);
  }
}

function addMembers(p) {
  const box = h('div', { class: 'pp-box' });
  const picker = peoplePicker(box, Array.isArray(p.members) ? p.members.map(String) : []);
  const err = h('div', { class: 'err hide', role: 'alert' });
  const fail = (text) => {
    err.textContent = text;
    err.classList.remove('hide');
  };
  const go = async () => {
    const names = [...picker.sel];
    if (!names.length) return fail(R.CV_G_ADD_NONE);
    let r;
    try {
      r = await api('group_op', { op: 'add', gid: gidOf(C.cur), arg: names.join(',') });
    } catch (e) {
      return fail(e.message);
    }
    closeModal();
    await loadChats();
    await loadPeer();
    const failed = Object.keys(r?.errors ?? {});
    if (failed.length) toast(R.cvUndelivered(failed.join(', ')), true);
    return undefined;
  };
  modal([h('h3', { text: R.CV_G_ADD_TITLE }), box, err,
    h('div', { class: 'row-btns' }, h('button', { type: 'button', class: 'btn', text: R.CV_G_ADD_GO, on: { click: go } }))], { wide: true });
}

function rename() {
  const key = C.cur;
  const input = h('input', { id: 'g_name', type: 'text', value: String(C.curInfo?.name ?? ''), maxlength: 64 });
  const err = h('div', { class: 'err hide', role: 'alert' });
  const go = async () => {
    try {
      await api('group_op', { op: 'rename', gid: gidOf(key), arg: input.value });
    } catch (e) {
      err.textContent = e.message;
      err.classList.remove('hide');
      return;
    }
    closeModal();
    await loadChats();
    const row = C.chats.find((r) => r.key === key);
    if (row && C.cur === key) {
      C.curInfo = row;
      viewCalls.renderHead();
    }
  };
  modal([h('h3', { text: R.CV_G_NAME_TITLE }), h('label', { class: 'fld' }, h('span', { text: R.CV_G_NAME }), input), err,
    h('div', { class: 'row-btns' }, h('button', { type: 'button', class: 'btn', text: R.CV_G_SAVE, on: { click: go } }))], { onEnter: go });
}

async function leave() {
  if (!(await ask(R.CV_G_LEAVE, R.CV_G_LEAVE_TEXT, R.CV_G_LEAVE_GO, true))) return;
  try {
    await api('group_op', { op: 'leave', gid: gidOf(C.cur) });
  } catch (e) {
    toast(e.message, true);
    return;
  }
  await loadChats();
  viewCalls.closeChat();
}

export async function groupMenu(x, y) {
  const key = C.cur;
  if (!key) return;
  const p = await api('peer', { chat: key });
  if (C.cur !== key) return;
  if (p?.owner === ui.ME) {
    ctxMenu(x, y, [
      [R.CV_G_LOOK, () => openGroupLook(C.curInfo), false, 'palette'],
      [R.CV_G_ADD, () => addMembers(p), false, 'user-plus'],
      [R.CV_G_RENAME, rename, false, 'pencil'],
    ]);
  } else {
    ctxMenu(x, y, [[R.CV_G_LEAVE, leave, true, 'log-out']]);
  }
}
