// How the open chat's partner or group is named and pictured, in the head and in the card.
import { h } from '../../../lib/dom.js';
import { fmt } from '../../../lib/format.js';
import { ic } from '../../../components/icon/icon.js';
import { avatar, badges, nameNode } from '../../../looks/looks.js';
import { ui } from '../../../state.js';
import * as R from '../../../strings/ru.js';
import { isSaved } from '../chat_state.js';
import { groupAv } from '../list/list.js';

export const personOf = (key) => (String(key ?? '').startsWith('@') ? String(key).slice(1) : '');
export const substituteRow = (key) => ({ key, name: String(key).slice(1), group: String(key).startsWith('#') });

export function lastSeen(p, now = new Date()) {
  if (p?.online) return R.CV_ST_ONLINE;
  if (!p?.last_seen) return R.CV_ST_OFFLINE;
  const d = new Date(p.last_seen * 1000);
  if (d.toDateString() === now.toDateString()) return `${R.CV_SEEN}${R.CV_TODAY_AT}${fmt(p.last_seen)}`;
  const date = d.toLocaleDateString('ru-RU', { day: 'numeric', month: 'short' });
  return `${R.CV_SEEN}${date}${R.CV_AT}${fmt(p.last_seen)}`;
}

export function chatAvatar(key, row, size) {
  if (isSaved(key, ui.ME)) return h('span', { class: 'av fav', style: `width:${size}px;height:${size}px` }, ic('bookmark', Math.round(size / 2)));
  if (row.group) return groupAv(row, size);
  return avatar(personOf(key), size);
}

export function chatTitle(key, row) {
  if (row.group || isSaved(key, ui.ME)) return h('span', { class: 'nm', text: String(row.name ?? '') });
  return [nameNode(personOf(key)), badges(personOf(key))];
}
