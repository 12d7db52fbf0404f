// In-app banners: a column in one corner of the window, the newest nearest the edge it grows
// from, each gone after a few seconds or on a click. Every outside text goes in as text.
import { PREF } from '../../prefs/prefs.js';
import { APP_TITLE, NEW_MESSAGE, bannerLine } from './notify_text.js';
import { cutCodePoints } from './text_cut.js';

export const BANNER_OUT_MS = 300;
const CORNERS = new Set(['tl', 'tr', 'bl', 'br']);

function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

function host() {
  let h = document.getElementById('bnHost');
  if (!h) {
    h = el('div');
    h.id = 'bnHost';
    document.body.append(h);
  }
  return h;
}

export const initialOf = (name) => Array.from(String(name ?? '').trim())[0]?.toUpperCase() || '?';

// The name a banner shows: the row's for a group or the saved-messages chat, the display name
// for a direct chat, the sender's account name without a row.
export function bannerName(row, m, names) {
  if (!row) return String(m?.from ?? '');
  if (row.group || row.fav) return String(row.name ?? '');
  return names(m?.from ?? row.key?.replace(/^@/, '') ?? '');
}

// hooks: names(account) → display name; open(key) opens a chat. A masked banner (the window is
// locked) names no chat and shows no text, and a click on it opens nothing.
export function showBanner(row, m, { names = (n) => n, open = null, masked = false } = {}) {
  const h = host();
  const pos = CORNERS.has(PREF.bnPos) ? PREF.bnPos : 'br';
  h.className = `bn-${pos}`;
  const limit = Number.isInteger(PREF.bnN) && PREF.bnN >= 1 ? PREF.bnN : 3;
  const top = pos.startsWith('t');
  // The newest stands nearest the corner: last in a bottom column, first in a top one.
  const banners = () => [...h.querySelectorAll('.bnr:not(.out)')];
  while (banners().length >= limit) {
    const list = banners();
    (top ? list.at(-1) : list[0]).remove();
  }
  const name = masked ? APP_TITLE : bannerName(row, m, names);
  const card = el('div', 'bnr');
  const tile = el('div', 'bn-av', initialOf(name));
  const column = el('div', 'bn-m');
  column.append(el('div', 'bn-t', cutCodePoints(name, 200)), el('div', 'bn-b', masked ? NEW_MESSAGE : bannerLine(row, m, PREF)));
  card.append(tile, column);
  card.addEventListener('click', () => {
    card.remove();
    if (row && !masked && typeof open === 'function') open(row.key);
  });
  if (top) h.prepend(card);
  else h.append(card);
  const seconds = [3, 6, 10, 15].includes(PREF.bnSec) ? PREF.bnSec : 6;
  setTimeout(() => {
    card.classList.add('out');
    setTimeout(() => card.remove(), BANNER_OUT_MS);
  }, seconds * 1000);
  return card;
}
