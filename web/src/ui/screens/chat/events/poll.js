// The event loop: the controller's queued events become screen changes, strictly in order.
import { api } from '../../../lib/api.js';
import { h } from '../../../lib/dom.js';
import { closeModal, modal } from '../../../components/modal/modal.js';
import { toast } from '../../../components/toast/toast.js';
import { badgeTitle, notify } from '../../../components/notify/notify_rule.js';
import { previewOf } from '../../../components/notify/notify_text.js';
import { beep } from '../../../components/notify/tones.js';
import { PREF } from '../../../prefs/prefs.js';
import { ui } from '../../../state.js';
import * as R from '../../../strings/ru.js';
import { seasonTrigger } from '../../../season/season.js';
import { openKeyChange } from '../../keychange/keychange.js';
import { loadSupport, openSupport, supportOpen } from '../../support/support.js';
import { C, isSaved } from '../chat_state.js';
import * as L from '../list/list.js';
import { closeChat, refresh, renderHead } from '../view/open.js';
import { renderMsgs } from '../view/render.js';
import { loadPeer } from '../view/members.js';
import { applyToRow, byPinThenNew, coalesce, runLoop, serial, typingMarks } from './loop.js';

// An export the list may not have yet: the caller falls back.
const maybe = (ns, name) => (typeof ns[name] === 'function' ? ns[name] : null);

const renderListSoon = coalesce(() => L.renderList());
// One list redraw and one message redraw per animation frame, however many events arrive.
const scheduleList = () => (maybe(L, 'scheduleList') ?? renderListSoon)();
const scheduleMsgs = coalesce(() => renderMsgs());
const scheduleHead = coalesce(() => renderHead());
const sortRows = () => {
  const sort = maybe(L, 'sortChats');
  const sorted = sort ? sort(C.chats) : C.chats.sort(byPinThenNew);
  if (Array.isArray(sorted)) C.chats = sorted;
};
// Reloads of the open chat's history never overlap; a burst of receipts gives one or two.
const reloadOpen = serial(() => refresh());

const marks = typingMarks({
  map: C.typingT,
  redraw: (chat) => {
    scheduleList();
    if (C.cur === chat) scheduleHead();
  },
});

const focused = () => document.hasFocus() && document.visibilityState !== 'hidden';

async function logoutAndReload() {
  try {
    await api('logout');
  } finally {
    location.reload();
  }
}

function revokedDialog(code) {
  const banned = code === 'banned';
  const title = banned ? R.BANNED_TITLE : R.REVOKED_TITLE;
  const text = banned ? R.BANNED_TEXT : (code === 'unknown_user' ? R.REVOKED_UNKNOWN : R.REVOKED_OTHER) + R.REVOKED_KEEP;
  const out = h('button', { class: 'btn bad', text: R.LOG_OUT, on: { click: logoutAndReload } });
  const stay = h('button', { class: 'btn ghost', text: banned ? R.CLOSE : R.LATER, on: { click: closeModal } });
  modal([h('h3', { text: title }), h('p', { class: 'mut', text }), h('div', { class: 'row-btns' }, out, stay)]);
}

async function onSupport() {
  await loadSupport();
  if (supportOpen()) {
    openSupport();
    return;
  }
  toast(R.SUPPORT_REPLY);
  if (PREF.sound) beep(PREF.tone);
}

async function onMsg({ chat, msg }) {
  if (typeof chat !== 'string' || !msg || typeof msg !== 'object') return;
  const open = C.cur === chat;
  if (open) seasonTrigger(String(msg.text ?? ''));
  marks.drop(chat);
  let fresh = false;
  if (!C.chats.some((r) => r.key === chat)) {
    await L.loadChats();
    fresh = true;
  }
  const sys = Boolean(msg.sys);
  let read = false;
  if (open) {
    if (!C.hist.some((m) => m.id === msg.id)) C.hist.push(msg);
    scheduleMsgs();
    if (!sys && focused()) {
      read = true;
      api('mark_read', { chat }).catch(() => {});
    }
  }
  const row = C.chats.find((r) => r.key === chat);
  if (row) applyToRow(row, msg, { me: ui.ME, open, read, fresh, preview: previewOf });
  if (!sys && msg.from !== ui.ME) notify(chat, msg);
  sortRows();
  scheduleList();
  badgeTitle();
  if (sys && open) await loadPeer();
}

const whenOpen = (fn) => async ({ chat }) => {
  if (C.cur === chat) await fn();
};

// Event kind → reaction. Kinds not listed are passed over.
export const HANDLERS = new Map([
  ['warn', ({ text }) => toast(R.WARN_PREFIX + String(text ?? ''), true)],
  ['revoked', ({ code }) => revokedDialog(code)],
  ['keychanged', ({ user }) => openKeyChange(user)],
  ['support', onSupport],
  ['typing', ({ chat }) => {
    if (typeof chat === 'string' && !isSaved(chat, ui.ME)) marks.mark(chat);
  }],
  ['gone', async ({ chat }) => {
    if (C.cur === chat) closeChat();
    await L.loadChats();
    scheduleList();
  }],
  // The outbox flush announces only "chats": the open history is reloaded too, so a message that
  // went out loses its clock.
  ['chats', async () => {
    await L.loadChats();
    scheduleList();
    if (C.cur) await Promise.all([loadPeer(), reloadOpen()]);
  }],
  ['update', whenOpen(reloadOpen)],
  ['receipt', whenOpen(reloadOpen)],
  ['msg', onMsg],
]);

export async function handleEvent(e) {
  const run = e && typeof e.t === 'string' ? HANDLERS.get(e.t) : null;
  if (run) await run(e);
}

let started = false;

// Started once per page life; runs until logout reloads the page.
export async function poll() {
  if (started) return;
  started = true;
  await runLoop({
    next: () => api('events'),
    handle: handleEvent,
    onError: (err) => console.warn('event', err),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  });
}
