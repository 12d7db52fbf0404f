// What a message row's tool bar does, and the delete and forward dialogs.
import { api } from '../../../lib/api.js';
import { $, h } from '../../../lib/dom.js';
import { ctxMenu } from '../../../components/ctx_menu/ctx_menu.js';
import { closeModal, modal } from '../../../components/modal/modal.js';
import { copy } from '../../../components/toast/copy.js';
import { toast } from '../../../components/toast/toast.js';
import { ui } from '../../../state.js';
import * as R from '../../../strings/ru.js';
import { C } from '../chat_state.js';
import { autosize, focusInput, renderBar } from '../composer/bar.js';
import { addMyStk } from '../composer/stickers.js';
import { loadChats } from '../list/list.js';
import { msgOfRow } from './download.js';
import { refresh } from './open.js';
import { chatAvatar } from './people.js';
import { doReact } from './react.js';
import { cleanFileName } from './rules.js';

export function replyTo(m) {
  C.reply = m;
  C.editing = null;
  renderBar();
  focusInput();
}

export function editMsg(m) {
  C.editing = m;
  C.reply = null;
  const inp = $('#inp');
  if (inp) inp.value = String(m.text ?? '');
  autosize();
  renderBar();
  focusInput();
}

async function afterDelete() {
  await refresh();
  await loadChats();
}

export function deleteDlg(m) {
  const chat = C.cur;
  const del = async (everyone) => {
    closeModal();
    try {
      await api('delete', { chat, id: m.id, everyone });
    } catch (e) {
      toast(e.message, true);
      return;
    }
    await afterDelete();
  };
  const own = m.from === ui.ME;
  const b = (text, cls, on) => h('button', { type: 'button', class: cls, text, on: { click: on } });
  modal([
    h('h3', { text: R.CV_DEL_TITLE }),
    h('p', { class: 'mut', text: own ? R.CV_DEL_OWN : R.CV_DEL_OTHER }),
    h('div', { class: 'row-btns' },
      own ? b(R.CV_DEL_ALL, 'btn bad', () => del(true)) : null,
      b(R.CV_DEL_ME, own ? 'btn' : 'btn bad', () => del(false)),
      b(R.CANCEL, 'btn ghost', closeModal)),
  ]);
}

export function forwardDlg(m) {
  const from = C.cur;
  const pick = async (key) => {
    closeModal();
    try {
      await api('send', { chat: key, fw: { chat: from, id: m.id } });
    } catch (e) {
      toast(e.message, true);
      return;
    }
    toast(R.CV_FW_DONE);
    await loadChats();
    if (key === C.cur) await refresh();
  };
  const rows = C.chats.map((row) =>
    h('button', { type: 'button', class: 'fw-row', 'data-chat': row.key, on: { click: () => pick(row.key) } },
      chatAvatar(row.key, row, 34), h('span', { class: 'nm', text: String(row.name ?? '') })));
  modal([h('h3', { text: R.CV_FW_TITLE }), rows.length ? h('div', { class: 'fw-list' }, rows) : h('p', { class: 'mut', text: R.CV_FW_NONE })]);
}

// The file of a message into the own stickers or GIFs.
async function toMine(m, kind) {
  try {
    const url = await window.__kf.fileUrl(C.cur, m.id);
    const blob = await (await fetch(url)).blob();
    const type = String(m.f.m ?? blob.type);
    await addMyStk(new File([blob], cleanFileName(m.f.n) || R.CV_FILE, { type }), kind);
  } catch (e) {
    toast(e.message, true);
  }
}

export function toolAction(act, row, button) {
  const m = msgOfRow(row);
  if (!m) return;
  switch (act) {
    case 'react': {
      const r = button.getBoundingClientRect();
      ctxMenu(r.left, r.bottom + 4, R.QUICK.map((e) => [e, () => doReact(m.id, e)]));
      break;
    }
    case 'reply':
      replyTo(m);
      break;
    case 'copy':
      copy(m.text);
      break;
    case 'mygif':
      toMine(m, 'gif');
      break;
    case 'mystk':
      toMine(m, 'stk');
      break;
    case 'edit':
      editMsg(m);
      break;
    case 'forward':
      forwardDlg(m);
      break;
    case 'delete':
      deleteDlg(m);
      break;
    default:
  }
}
