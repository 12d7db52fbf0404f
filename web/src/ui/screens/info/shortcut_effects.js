// What the shortcuts do on the chat screen. The composer keeps its own keys (↑ to edit, Esc to
// cancel), and the page zoom keys are the side menu's zoom control's.
import { $, $$ } from '../../lib/dom.js';
import { toast } from '../../components/toast/toast.js';
import { shortcuts } from '../../components/keys/keys.js';
import { lastIncoming, neighbour, nextUnread } from '../../components/keys/picks.js';
import { C } from '../chat/chat_state.js';
import { setMeta } from '../chat/list/chat_menu.js';
import { openChat } from '../chat/view/open.js';
import { focusInput, renderBar } from '../chat/composer/bar.js';
import { lockNow, lockSet } from '../lock/lock.js';
import { openKeys } from './keys_page.js';
import { ui } from '../../state.js';
import * as R from '../../strings/ru.js';


// Chat keys in the order the list draws them.
export const drawnChats = () => $$('#clist [data-chat]').map((el) => el.getAttribute('data-chat'));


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
];

export function installShortcutEffects() {
  for (const [combo, run] of EFFECTS) shortcuts.set(combo, run);
}
