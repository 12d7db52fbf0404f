// What the shortcuts do on the chat screen. The composer keeps its own keys (↑ to edit, Esc to
// cancel); the page zoom and the lock are the side menu's and the lock screen's.
import { $, $$ } from '../../lib/dom.js';
import { toast } from '../toast/toast.js';
import { shortcuts } from './keys.js';
import { C } from '../../screens/chat/chat_state.js';
import { setMeta } from '../../screens/chat/list/chat_menu.js';
import { openChat } from '../../screens/chat/view/open.js';
import { focusInput, renderBar } from '../../screens/chat/composer/bar.js';
import { zoomBy } from '../../screens/drawer/zoom.js';
import { lockNow, lockSet } from '../../screens/lock/lock.js';
import { openKeys } from '../../screens/info/keys_page.js';
import { ui } from '../../state.js';
import * as R from '../../strings/ru.js';

export const ZOOM_STEP = 5;

// Chat keys in the order the list draws them.
export const drawnChats = () => $$('#clist [data-chat]').map((el) => el.getAttribute('data-chat'));

// The chat `step` rows away from the open one, held at the ends; the first from no chat.
export function neighbour(keys, cur, step) {
  if (!keys.length) return null;
  const at = keys.indexOf(cur);
  if (at < 0) return keys[0];
  return keys[Math.max(0, Math.min(keys.length - 1, at + step))];
}

// The first chat with unread messages in the list's own order (pinned, then newest), not the open one.
export const nextUnread = (chats, cur) => chats.find((c) => c.key !== cur && Number(c.unread) > 0)?.key ?? null;

// The newest message someone else wrote that can still be answered.
export function lastIncoming(hist, me) {
  for (let i = hist.length - 1; i >= 0; i--) {
    const m = hist[i];
    if (m && !m.sys && !m.del && m.from !== me) return m;
  }
  return null;
}

const open = (key) => {
  if (key) openChat(key);
  return Boolean(key);
};

function replyToLast() {
  if (!C.cur) return false;
  const m = lastIncoming(C.hist, ui.ME);
  if (!m) return false;
  C.reply = m;
  C.editing = null;
  renderBar();
  focusInput();
  return true;
}

async function flipMute() {
  const key = C.cur;
  const muted = Boolean(C.chats.find((c) => c.key === key)?.mute ?? C.curInfo?.mute);
  try {
    await setMeta(key, { mute: !muted });
    toast(muted ? R.SOUND_ON : R.SOUND_OFF);
  } catch (e) {
    toast(e.message, true);
  }
}

const press = (el) => {
  el?.click();
  return Boolean(el);
};

const zoom = (step) => () => {
  zoomBy(step);
  return true;
};

const EFFECTS = [
  ['ctrl+/', () => { openKeys(); return true; }],
  ['ctrl+arrowup', replyToLast],
  ['ctrl+f', () => Boolean(C.cur) && press($('#head button[title="Поиск по сообщениям"]'))],
  ['alt+arrowup', () => open(neighbour(drawnChats(), C.cur, -1))],
  ['alt+arrowdown', () => open(neighbour(drawnChats(), C.cur, 1))],
  ...Array.from({ length: 9 }, (_, i) => [`alt+${i + 1}`, () => open(drawnChats()[i] ?? null)]),
  ['ctrl+j', () => {
    const key = nextUnread(C.chats, C.cur);
    if (!key) toast(R.NO_UNREAD);
    return open(key) || true;
  }],
  ['ctrl+shift+m', () => {
    if (!C.cur) return false;
    flipMute();
    return true;
  }],
  ['ctrl+shift+s', () => open(ui.ME ? `@${ui.ME}` : null)],
  ['ctrl+e', () => Boolean(C.cur) && press($('#bEmo'))],
  ['ctrl+shift+l', () => {
    if (!lockSet()) return false;
    lockNow();
    return true;
  }],
  ['ctrl+=', zoom(ZOOM_STEP)],
  ['ctrl++', zoom(ZOOM_STEP)],
  ['ctrl+shift++', zoom(ZOOM_STEP)],
  ['ctrl+-', zoom(-ZOOM_STEP)],
  ['ctrl+0', zoom(0)],
];

export function installShortcutEffects() {
  for (const [combo, run] of EFFECTS) shortcuts.set(combo, run);
}
