// What the media lists show, from the open chat's history: the items of each kind, newest first,
// their month headings and time lines.
import { MONTHS, MONTHS_SHORT } from '../../../strings/ru.js';

export const KINDS = ['img', 'vid', 'file', 'link', 'vo'];
// The longer names some callers use for the same lists.
const ALIASES = new Map([['image', 'img'], ['video', 'vid'], ['audio', 'vo'], ['voice', 'vo']]);

export const listKind = (kind) => ALIASES.get(kind) ?? (KINDS.includes(kind) ? kind : 'file');

const mimeOf = (m) => String(m?.f?.m ?? '').toLowerCase();
const hasFile = (m) => Boolean(m?.f && typeof m.f === 'object' && !m.del);

// The kind of a message's file: img, vid, vo or file; '' for none (stickers are no photos).
export function fileKind(m) {
  if (!hasFile(m) || m.f.stk || m.f.gif) return '';
  const type = mimeOf(m);
  if (type.startsWith('image/')) return 'img';
  if (type.startsWith('video/')) return 'vid';
  if (type.startsWith('audio/')) return 'vo';
  return 'file';
}

const URLS = /\bhttps?:\/\/[^\s<>"'`]+/gi;
const TAIL = /[.,;:!?)\]»"'…]+$/;

// Every http(s) address in a text, in order, without trailing punctuation.
export function linksOf(text) {
  const out = [];
  for (const hit of String(text ?? '').matchAll(URLS)) {
    const url = hit[0].replace(TAIL, '');
    if (/^https?:\/\/[^/]/i.test(url)) out.push(url);
  }
  return out;
}

// [{m, url?}] newest first.
export function mediaItems(hist, kind) {
  const out = [];
  const list = Array.isArray(hist) ? hist : [];
  for (let i = list.length - 1; i >= 0; i--) {
    const m = list[i];
    if (!m || typeof m !== 'object') continue;
    if (kind === 'link') {
      if (!m.del && !m.sys) for (const url of linksOf(m.text)) out.push({ m, url });
    } else if (fileKind(m) === kind) {
      out.push({ m });
    }
  }
  return out;
}

const dateOf = (ts) => new Date(Number(ts) * 1000);

// "Март", or "Март 2025" outside the current year.
export function monthHeading(ts, now = new Date()) {
  const d = dateOf(ts);
  const name = MONTHS[d.getMonth()];
  return d.getFullYear() === now.getFullYear() ? name : `${name} ${d.getFullYear()}`;
}

export const monthKey = (ts) => {
  const d = dateOf(ts);
  return d.getFullYear() * 12 + d.getMonth();
};

// "5 мар в 9:07", or "5 мар 2025 в 9:07" outside the current year.
export function itemTime(ts, now = new Date()) {
  const d = dateOf(ts);
  const year = d.getFullYear() === now.getFullYear() ? '' : ` ${d.getFullYear()}`;
  return `${d.getDate()} ${MONTHS_SHORT[d.getMonth()]}${year} в ${d.getHours()}:${String(d.getMinutes()).padStart(2, '0')}`;
}

// "mm:ss" of a video's length.
export function clipLength(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

// The extension shown on a file row: at most 4 characters, upper case; '' for none.
export function extLabel(name) {
  const m = /\.([^.\s]+)$/.exec(String(name ?? ''));
  return m ? m[1].slice(0, 4).toUpperCase() : '';
}

export const withoutScheme = (url) => String(url).replace(/^https?:\/\//i, '');
