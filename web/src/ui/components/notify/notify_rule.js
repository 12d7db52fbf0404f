// Whether a new message notifies, and how: the tone, the banner and the system notification,
// as the preferences and quiet hours allow. The chat screens lend the chat state through
// `notifyHooks`; this module keeps none of it.
import { PREF } from '../../prefs/prefs.js';
import { quietNow } from '../../prefs/quiet.js';
import { beep } from './tones.js';
import { showBanner } from './banner.js';
import { APP_TITLE, NEW_MESSAGE, notifText, titleText } from './notify_text.js';
import { wellFormed } from './text_cut.js';

export const notifyHooks = {
  me: () => '',
  chats: () => [],
  open: () => null,
  names: (n) => n,
  // A profile's picture data URL and its two-colour gradient, when known.
  picture: () => '',
  colours: () => null,
  // Opens a chat (shows its messages).
  openChat: null,
  // While the window is locked nothing names a chat, a sender or a text.
  locked: () => false,
};

const row = (key) => notifyHooks.chats().find((r) => r.key === key) ?? null;
const focused = () => document.hasFocus() && document.visibilityState !== 'hidden';
const shim = () => window.pywebview?.api ?? null;

// chat: the ChatKey; m: the HistoryMessage. Called for every incoming message that is neither a
// system line nor one's own. Gives what it did, for the caller's log and the tests.
export function notify(chat, m) {
  const r = row(chat);
  if (r?.mute) return 'muted';
  if (focused() && notifyHooks.open() === chat) return 'open';
  const saved = chat === `@${notifyHooks.me()}`;
  if (!saved) {
    const group = chat.startsWith('#');
    if ((!group && PREF.nDm === false) || (group && PREF.nGrp === false)) return 'off';
  }
  if (quietNow()) return 'quiet';
  if (PREF.sound) beep();
  if (PREF.bn !== false) showBanner(r, m, { names: notifyHooks.names, open: notifyHooks.openChat, masked: notifyHooks.locked() });
  if (PREF.os !== false && !focused()) osNotify(r, m);
  return 'shown';
}

// The system notification: a notification window inside the shell, else the page's own; the
// tray balloon when neither may show.
export function osNotify(r, m) {
  const masked = notifyHooks.locked();
  let title = r?.group ? wellFormed(r.name).replace(/^[#\s]+/, '') : notifyHooks.names(m?.from ?? '');
  let body = PREF.preview === false ? NEW_MESSAGE : notifText(r, m, notifyHooks.names);
  let tag = r?.key ?? `@${m?.from ?? ''}`;
  if (masked) {
    title = APP_TITLE;
    body = NEW_MESSAGE;
    tag = APP_TITLE;
  }
  const balloon = () => {
    try {
      Promise.resolve(shim()?.tray_notify(title, body)).catch(() => {});
    } catch {
      // no shim: nothing to show it with
    }
  };
  const N = window.Notification;
  if (!N || N.permission !== 'granted') return balloon();
  try {
    const icon = masked ? '' : avatarPng(m?.from ?? '') ?? '';
    const n = new N(title, { body, icon, tag, renotify: true, silent: true });
    n.onclick = () => {
      Promise.resolve(shim()?.win('show')).catch(() => {});
      window.focus();
      if (r && !notifyHooks.locked() && typeof notifyHooks.openChat === 'function') notifyHooks.openChat(r.key);
      n.close();
    };
  } catch {
    balloon();
  }
  return undefined;
}

export function badgeTitle() {
  document.title = titleText(PREF, {
    chats: notifyHooks.chats(),
    open: notifyHooks.locked() ? null : notifyHooks.open(),
    me: notifyHooks.me(),
    names: notifyHooks.names,
  });
  return document.title;
}

const PICTURE = /^data:image\/(png|jpeg|webp|gif);base64,[A-Za-z0-9+/]+={0,2}$/;

// The sender's picture, else a 96 × 96 PNG of the initial on the name's gradient; nothing when
// it cannot be drawn.
export function avatarPng(name) {
  const own = notifyHooks.picture(name);
  if (typeof own === 'string' && PICTURE.test(own)) return own;
  try {
    const canvas = document.createElement('canvas');
    canvas.width = 96;
    canvas.height = 96;
    const g = canvas.getContext('2d');
    const [c1, c2] = notifyHooks.colours(name) ?? ['#6e1324', '#c0485c'];
    const grad = g.createLinearGradient(0, 0, 96, 96);
    grad.addColorStop(0, c1);
    grad.addColorStop(1, c2);
    g.fillStyle = grad;
    g.beginPath();
    g.arc(48, 48, 48, 0, Math.PI * 2);
    g.fill();
    g.fillStyle = '#fff';
    g.font = '700 44px Manrope';
    g.textAlign = 'center';
    g.textBaseline = 'middle';
    g.fillText(Array.from(String(notifyHooks.names(name) ?? '').trim())[0]?.toUpperCase() || '?', 48, 51);
    return canvas.toDataURL('image/png');
  } catch {
    return undefined;
  }
}

// Asks for notification permission while it is undecided (also when `os` is switched on).
export function requestNotifyPermission() {
  const N = window.Notification;
  if (!N || N.permission !== 'default') return Promise.resolve(N?.permission ?? 'denied');
  return Promise.resolve()
    .then(() => N.requestPermission())
    .catch(() => 'denied');
}

// The first click anywhere asks once.
export function installNotifyPermission(doc = document) {
  doc.addEventListener('click', () => requestNotifyPermission(), { once: true, capture: true });
}
