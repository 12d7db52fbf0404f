// Entering the chat screen: the login card goes for good, the own name is known, and the
// periodic rounds of the screen start.
import { api } from '../../lib/api.js';
import { $ } from '../../lib/dom.js';
import { dn } from '../../lib/text.js';
import { ic } from '../../components/icon/icon.js';
import { notifyHooks } from '../../components/notify/notify_rule.js';
import { hooks, ui } from '../../state.js';
import { loadContacts } from '../contacts/contacts.js';
import { loadSupport } from '../support/support.js';
import { checkUpdate } from '../update/update.js';
import { lockNow, lockSet, startIdle } from '../lock/lock.js';
import { C } from './chat_state.js';
import { closeChat, openChat } from './view/open.js';
import { poll } from './events/poll.js';
import { loadChats, paintMe } from './list/list.js';
import { PRES_EVERY_MS, loadPres } from './list/presence.js';
import { NET_EVERY_MS, loadNet } from './list/net.js';
import { openNews } from './list/news.js';

export const UPDATE_FIRST_MS = 2500;
export const UPDATE_EVERY_MS = 30 * 60 * 1000;

// The rounds start once per page: a later entry (there is none before a reload) adds none.
let started = false;

function startRounds() {
  if (started) return;
  started = true;
  const quiet = (fn) => () => Promise.resolve().then(fn).catch(() => {});
  setTimeout(quiet(checkUpdate), UPDATE_FIRST_MS);
  setInterval(quiet(checkUpdate), UPDATE_EVERY_MS);
  const news = $('#rNews');
  news?.replaceChildren(ic('bell', 20));
  news?.addEventListener('click', () => openNews());
  setInterval(quiet(loadPres), PRES_EVERY_MS);
  setInterval(quiet(loadNet), NET_EVERY_MS);
}

function lendState() {
  notifyHooks.me = () => ui.ME;
  notifyHooks.chats = () => C.chats;
  notifyHooks.open = () => C.cur;
  notifyHooks.names = (n) => dn(n);
  notifyHooks.openChat = (key) => openChat(key);
}

export async function enter() {
  const S = await api('state');
  ui.S = S;
  ui.ME = String(S?.name ?? '');
  // The lock comes first: nothing of the account is drawn in an unlocked frame before it.
  if (lockSet()) {
    lockNow();
    startIdle();
  }
  $('#login').classList.add('hide');
  $('#app').classList.remove('hide');
  $('#srvchip')?.replaceChildren();
  lendState();
  paintMe();
  loadContacts().catch(() => {});
  Promise.resolve().then(loadSupport).catch(() => {});
  for (const run of hooks.entered) {
    try {
      Promise.resolve(run()).catch(() => {});
    } catch {
      // One screen failing to start leaves the others running.
    }
  }
  const first = !started;
  startRounds();
  try {
    await loadChats();
  } catch {
    // The event loop's next "chats" or the next round draws it.
  }
  closeChat();
  if (first) Promise.resolve().then(poll).catch(() => {});
  loadPres();
  loadNet();
}
