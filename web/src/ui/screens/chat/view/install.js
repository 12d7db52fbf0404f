// The chat view's handlers, installed once: clicks, right clicks, double clicks and scrolling in
// the message list, the attachments of the profile card, focus and unload.
/* global __TOLVA_DEV_BRIDGE__ */
import { api } from '../../../lib/api.js';
import { $ } from '../../../lib/dom.js';
import { furl } from '../../../lib/format.js';
import { closeModal } from '../../../components/modal/modal.js';
import { badgeTitle } from '../../../components/notify/notify_rule.js';
import { hooks } from '../../../state.js';
import { enter } from '../enter.js';
import * as R from '../../../strings/ru.js';
import { C } from '../chat_state.js';
import { renderList } from '../list/list.js';
import { chatPhotos } from '../media_list/media_list.js';
import { toolAction } from './actions.js';
import { downloadRow, msgOfRow } from './download.js';
import { SHOWN } from './file_part.js';
import { msgMenu, onDoubleClick } from './msg_menu.js';
import { closeChat, openChat, refresh, renderHead, saveDraft } from './open.js';
import { doReact } from './react.js';
import { jumpTo, onListScroll, renderMsgs } from './render.js';
import { cleanFileName } from './rules.js';
import { viewHooks } from './view_hooks.js';
import { renderDetail } from './detail.js';
import { viewCalls } from '../view_calls.js';

function playVideo(box, holder) {
  const m = msgOfRow(holder);
  if (!m) return;
  box.querySelector('video')?.pause();
  viewHooks.openVideo(furl(C.cur, m.id), cleanFileName(m.f?.n) || R.CV_FILE, m.id);
}

// What a click on an attachment does, in the list and in the card alike; true when it was one.
function onAttachment(t, holder) {
  const card = t.closest('[data-show]');
  if (card) {
    const m = msgOfRow(holder);
    if (m) SHOWN.add(m.id);
    renderMsgs(undefined, true);
    return true;
  }
  const img = t.closest('img[data-view]');
  if (img) {
    viewHooks.openViewer(img.currentSrc || img.src, chatPhotos());
    return true;
  }
  const video = t.closest('[data-video]');
  if (video) {
    playVideo(video, holder);
    return true;
  }
  if (t.closest('[data-dl]')) {
    downloadRow(holder);
    return true;
  }
  return false;
}

function onListClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  const row = t?.closest('.mrow[data-id]');
  if (!row) return;
  if (onAttachment(t, row)) return;
  const quote = t.closest('.quote[data-re]');
  if (quote) return jumpTo(quote.dataset.re);
  const chip = t.closest('.rx[data-rx]');
  if (chip) return doReact(row.dataset.id, chip.dataset.rx);
  const tb = t.closest('.tb[data-act]');
  if (tb) toolAction(tb.dataset.act, row, tb);
}

function onListContext(e) {
  const t = e.target instanceof Element ? e.target : null;
  const row = t?.closest('.mrow[data-id]');
  if (!row) return;
  const link = t.closest('a[href]');
  if ((link && !link.hasAttribute('download')) || t.closest('video')) return;
  e.preventDefault();
  msgMenu(row, e.clientX, e.clientY);
}

function onCardClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  const tile = t?.closest('.dtile[data-id]');
  if (tile) onAttachment(t, tile);
}

function onFocus() {
  const row = C.curInfo;
  if (!C.cur || !row || !(row.unread > 0)) return;
  row.unread = 0;
  api('mark_read', { chat: C.cur }).catch(() => {});
  badgeTitle();
  renderList();
}

export function installChatView(doc = document) {
  Object.assign(viewCalls, { openChat, closeChat, refresh, renderHead, renderDetail });
  const list = $('#msgs', doc);
  list?.addEventListener('click', onListClick);
  list?.addEventListener('contextmenu', onListContext);
  list?.addEventListener('dblclick', onDoubleClick);
  list?.addEventListener('scroll', onListScroll, { passive: true });
  $('#dMedia', doc)?.addEventListener('click', onCardClick);
  $('#dClose', doc)?.addEventListener('click', closeModal);
  window.addEventListener('focus', onFocus);
  window.addEventListener('beforeunload', saveDraft);
  hooks.entered.push(() => {
    if (!C.cur) closeChat();
  });
  // The page tests drive the view through these; a packaged build has none.
  if (typeof __TOLVA_DEV_BRIDGE__ !== 'undefined' && __TOLVA_DEV_BRIDGE__ === true) {
    window.__chatView = { C, enter, openChat, refresh, jumpTo, viewHooks };
  }
}
