// Opening a chat, its head line, reloading it and closing it to the placeholder. The open chat
// (`cur`, `curInfo`, `hist`) changes only once its history has arrived, so a failed or late load
// never leaves one chat on screen while sends go to another.
import { api } from '../../../lib/api.js';
import { $, clear, h, show } from '../../../lib/dom.js';
import { dn } from '../../../lib/text.js';
import { ic } from '../../../components/icon/icon.js';
import { toast } from '../../../components/toast/toast.js';
import { badgeTitle } from '../../../components/notify/notify_rule.js';
import { ui } from '../../../state.js';
import * as R from '../../../strings/ru.js';
import { C, isSaved } from '../chat_state.js';
import { autosize, focusInput, renderBar } from '../composer/bar.js';
import { blockUser } from '../list/chat_menu.js';
import { renderList } from '../list/list.js';
import { railSel } from '../list/rail.js';
import { callSoon } from '../../info/calls.js';
import { renderDetail } from './detail.js';
import { groupMenu, loadPeer } from './members.js';
import { openProfileModal } from './profile_modal.js';
import { renderMsgs } from './render.js';
import { chatAvatar, chatTitle, lastSeen, personOf, substituteRow } from './people.js';
import { openFirstId } from './rules.js';

const HISTORY_ALL = 100_000;
let opening = 0;

const composer = () => $('.composer-wrap');
// The composer's text goes into the row's draft when it changed; a failing save is ignored.
export function saveDraft() {
  if (!C.cur || C.editing || !C.curInfo) return;
  const text = $('#inp')?.value ?? '';
  if (text === (C.curInfo.draft ?? '')) return;
  C.curInfo.draft = text;
  api('meta', { chat: C.cur, draft: text }).catch(() => {});
}

function markRail(key) {
  const id = isSaved(key, ui.ME) ? 'rFav' : C.folder === 'grp' ? 'rGroups' : 'rChats';
  railSel(id);
}

export async function openChat(key, opts = {}) {
  saveDraft();
  const seq = ++opening;
  const info = C.chats.find((r) => r.key === key) ?? substituteRow(key);
  let hist;
  try {
    hist = await api('history', { chat: key, limit: HISTORY_ALL });
  } catch (e) {
    if (seq === opening) toast(e.message, true);
    return;
  }
  if (seq !== opening) return;
  C.cur = key;
  C.curInfo = info;
  C.hist = Array.isArray(hist) ? hist : [];
  C.reply = null;
  C.editing = null;
  C.firstId = openFirstId(C.hist);
  C.winEnd = null;
  renderBar();
  show(composer(), true);
  const inp = $('#inp');
  if (inp) inp.value = String(info.draft ?? '');
  autosize();
  renderHead();
  renderMsgs(opts?.jump ?? null);
  renderDetail();
  loadPeer().catch(() => {});
  focusInput();
  markRail(key);
  if (info.unread > 0) {
    info.unread = 0;
    api('mark_read', { chat: key }).catch(() => {});
    badgeTitle();
  }
  renderList();
}

export async function refresh() {
  const key = C.cur;
  if (!key) return;
  const hist = await api('history', { chat: key, limit: HISTORY_ALL });
  if (C.cur !== key) return;
  C.hist = Array.isArray(hist) ? hist : [];
  renderMsgs();
  renderDetail();
}

// The placeholder of no open chat.
export function closeChat() {
  opening++;
  C.cur = null;
  C.curInfo = null;
  C.hist = [];
  C.firstId = null;
  C.winEnd = null;
  C.shown = null;
  const head = $('#head');
  if (head) clear(head).removeAttribute('title');
  show(composer(), false);
  const bar = $('#replybar');
  if (bar) show(bar, false);
  const blk = $('#blkbar');
  if (blk) show(blk, false);
  $('#msgs')?.replaceChildren(h('div', { class: 'ph' }, h('b', { text: R.CV_PLACE_TITLE }), h('span', { text: R.CV_PLACE_TEXT })));
  renderDetail();
}
export const showPlaceholder = closeChat;

function statusLine(key, row) {
  if (isSaved(key, ui.ME)) return h('span', { class: 'st', text: R.CV_ST_SAVED });
  if (row.group) return h('span', { class: 'st', text: R.CV_ST_GROUP });
  if (C.typingT.has(key)) return h('span', { class: 'st typing', text: R.CV_ST_TYPING });
  const p = C.pres.get(personOf(key));
  if (p?.online) return h('span', { class: 'st on', text: R.CV_ST_ONLINE });
  return h('span', { class: 'st', text: p ? lastSeen(p) : R.CV_ST_DIRECT });
}

export function renderHead() {
  const head = $('#head');
  const key = C.cur;
  const row = C.curInfo;
  if (!head || !key || !row) return;
  const saved = isSaved(key, ui.ME);
  const person = !row.group && !saved;
  const blk = $('#blkbar');
  if (blk) {
    const blocked = person && row.blocked === true;
    clear(blk);
    if (blocked) {
      blk.append(h('span', { text: R.cvBlocked(dn(personOf(key))) }),
        h('button', { type: 'button', class: 'btn sm', text: R.CV_UNBLOCK, on: { click: () => blockUser(row, false) } }));
    }
    show(blk, blocked);
    show(composer(), !blocked);
  }
  const btn = (title, icon, onClick) => h('button', { type: 'button', class: 'hb', title, on: { click: (e) => { e.stopPropagation(); onClick(e); } } }, ic(icon, 20));
  clear(head).append(
    chatAvatar(key, row, 44),
    h('div', { class: 'hname' }, h('div', { class: 'ht' }, chatTitle(key, row)), statusLine(key, row)),
    h('div', { class: 'hbtns' },
      saved ? null : btn(R.CV_CALL, 'phone', () => callSoon(key)),
      btn(R.CV_SEARCH, 'search', () => {
        const qs = $('#qs');
        qs?.focus();
        qs?.select();
      }),
      row.group ? btn(R.CV_GROUP, 'users', (e) => groupMenu(e.clientX, e.clientY)) : null),
  );
  if (saved) {
    head.removeAttribute('title');
    head.onclick = null;
  } else {
    head.title = R.CV_INFO;
    head.onclick = (e) => {
      if (!(e.target instanceof Element) || !e.target.closest('button')) openProfileModal();
    };
  }
}
export { lastSeen };
