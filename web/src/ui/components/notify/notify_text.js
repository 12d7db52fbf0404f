// The words of notifications: the system notification's text, the one-line preview of a
// message, and the window title with its unread counter. Pure; cuts fall between code points.
import { cutCodePoints, codePointLength, wellFormed } from './text_cut.js';

export const NEW_MESSAGE = 'Новое сообщение';
export const NOTIF_TEXT_MAX = 180;
export const NOTIF_TEXT_CUT = 178;
export const BANNER_TEXT_MAX = 90;
export const SAVED_NAME = 'Избранное';
export const APP_TITLE = 'Tolva';

const mime = (m) => String(m?.f?.m ?? '');
const duration = (m) => {
  const d = Number(m?.f?.d);
  if (!Number.isFinite(d) || d <= 0) return '';
  const s = Math.round(d);
  return ` · ${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};

// What kind of message it is, as the system notification names it; '' for a plain text.
function kindOf(m) {
  if (m?.del) return 'Сообщение удалено';
  const f = m?.f;
  if (!f) return '';
  if (f.vm) return `📹 Видеосообщение${duration(m)}`;
  if (f.stk) return '🎨 Стикер';
  if (f.gif) return 'GIF';
  const type = mime(m);
  if (type.startsWith('image/')) return '📷 Фото';
  if (type.startsWith('audio/')) return `🎤 Голосовое сообщение${duration(m)}`;
  if (type.startsWith('video/')) return '🎬 Видео';
  return `📎 ${wellFormed(f.n)}`;
}

// row: the chat row or null; names(account) gives the display name.
export function notifText(row, m, names = (n) => n) {
  const kind = kindOf(m);
  const text = m?.del ? '' : wellFormed(m?.text);
  let out = kind && text ? `${kind} · ${text}` : kind || text;
  out = out.replace(/\s+/g, ' ').trim();
  if (codePointLength(out) > NOTIF_TEXT_MAX) out = `${cutCodePoints(out, NOTIF_TEXT_CUT)}…`;
  if (row?.group) out = `${names(m?.from ?? '')}: ${out}`;
  return out;
}

export function previewOf(m) {
  if (m?.del) return '🚫 Сообщение удалено';
  const f = m?.f;
  const text = wellFormed(m?.text);
  if (!f) return text;
  if (f.vm) return '📹 Видеосообщение';
  if (f.stk) return '🎨 Стикер';
  if (f.gif) return 'GIF';
  const type = mime(m);
  const icon = type.startsWith('audio') ? '🎤 ' : type.startsWith('image') ? '🖼 ' : '📎 ';
  return icon + (text || wellFormed(f.n));
}

// The line under a banner's name.
export function bannerLine(row, m, pref) {
  if (pref.preview === false) return NEW_MESSAGE;
  const who = row?.group ? `${wellFormed(m?.from)}: ` : '';
  return cutCodePoints(who + previewOf(m), BANNER_TEXT_MAX);
}

// The window title: "(n) " when counted, the open chat's name, then the program's name.
// state: {chats, open: ChatKey or null, me, names(account)}.
export function titleText(pref, { chats = [], open = null, me = '', names = (n) => n } = {}) {
  let n = 0;
  for (const row of chats) {
    if (row.mute && pref.cMuted !== true) continue;
    const unread = Number(row.unread) || 0;
    n += pref.cChats === true ? (unread > 0 ? 1 : 0) : unread;
  }
  let chat = '';
  if (pref.tChat !== false && open) {
    if (open === `@${me}`) chat = SAVED_NAME;
    else {
      const row = chats.find((r) => r.key === open);
      chat = row?.group ? wellFormed(row.name) : names(open.replace(/^@/, ''));
    }
    chat += ' — ';
  }
  const count = n > 0 && pref.tCnt !== false ? `(${n}) ` : '';
  return `${count}${chat}${APP_TITLE}`;
}
