// The chat list: folder buttons, the archive row, the support row and one row per chat. Rows are
// kept by key: a redraw rebuilds only the rows whose drawing changed and moves the others.
import { api } from '../../../lib/api.js';
import { $, h } from '../../../lib/dom.js';
import { PROF, dn } from '../../../lib/text.js';
import { ic } from '../../../components/icon/icon.js';
import { badgeTitle } from '../../../components/notify/notify_rule.js';
import { avatar, badges, nameNode, pictureOk } from '../../../looks/looks.js';
import { SUP } from '../../support/support.js';
import { ui } from '../../../state.js';
import { C } from '../chat_state.js';
import * as R from '../../../strings/ru.js';
import {
  fmtTime as timeText, isPerson, listModel, sortChats as sortRows, statusLine, supportLine,
} from './rules.js';

export const fmtTime = (ts) => timeText(ts);
export const sortChats = (rows = C.chats) => sortRows(rows);

// A picture kept on the server ("img:" or "gif:", blob id, ".", key).
export const GREF = /^(?:gif|img):[A-Za-z0-9_-]{16,32}\.[A-Za-z0-9+/]{43}=$/;
const HEX6 = /^#[0-9a-fA-F]{6}$/;

// The picture of a reference, once the page API has it.
export function paintRef(el, ref) {
  const url = window.__ombrel?.gifUrl?.(ref);
  Promise.resolve(url)
    .then((u) => {
      if (typeof u === 'string' && /^blob:[^"\\()\s]+$/.test(u)) el.style.backgroundImage = `url("${u}")`;
    })
    .catch(() => {});
}

export function groupAv(row, size = 46) {
  const look = row?.look ?? {};
  const el = h('span', { class: 'gav', style: `width:${size}px;height:${size}px` });
  if (typeof look.av === 'string' && GREF.test(look.av)) {
    el.classList.add('av-pic');
    paintRef(el, look.av);
  } else {
    const c = typeof look.c === 'string' && HEX6.test(look.c) ? look.c : '#7c5cff';
    el.style.borderRadius = `${Math.round(size * 0.33)}px`;
    el.style.fontSize = `${Math.round(size * 0.42)}px`;
    el.style.background = `linear-gradient(135deg, ${c}, color-mix(in srgb, ${c} 55%, #0b0b14))`;
    el.textContent = typeof look.e === 'string' && look.e ? Array.from(look.e).slice(0, 8).join('') : '#';
  }
  if (typeof look.fr === 'string' && /^[a-z0-9]{1,12}$/.test(look.fr)) el.classList.add('fr', `fr-${look.fr}`);
  return el;
}

const personOf = (row) => String(row.key).slice(1);

export function avDot(row, size = 46) {
  if (row.fav) return h('span', { class: 'av fav-av', style: `width:${size}px;height:${size}px` }, ic('bookmark', Math.round(size * 0.45)));
  if (row.group) return groupAv(row, size);
  const name = personOf(row);
  const wrap = h('span', { class: 'avw' }, avatar(name, size));
  if (C.pres.get(name)?.online) wrap.append(h('i', { class: 'odot' }));
  return wrap;
}

// The shown name of a row: groups and saved messages by their name, people by display name.
export const rowName = (row) => (row.group || row.fav ? String(row.name ?? '') : dn(personOf(row)));

export async function loadChats() {
  const rows = await api('chats');
  C.chats = sortRows(Array.isArray(rows) ? rows : []);
  renderList();
  badgeTitle();
}

// One redraw per animation frame, however many changes come in it.
let frame = 0;
export function scheduleList() {
  if (frame) return;
  frame = requestAnimationFrame(() => {
    frame = 0;
    renderList();
  });
}

// key → {node, sig} of the rows drawn last.
const drawn = new Map();

function patch(list, wanted) {
  const keep = new Map();
  const nodes = wanted.map(([key, sig, build]) => {
    const old = drawn.get(key);
    const node = old && old.sig === sig ? old.node : build();
    keep.set(key, { node, sig });
    return node;
  });
  drawn.clear();
  for (const [k, v] of keep) drawn.set(k, v);
  // Rows that go (rebuilt or gone) leave first, so the kept ones need not move past them.
  const want = new Set(nodes);
  for (const c of [...list.childNodes]) if (!want.has(c)) c.remove();
  let at = list.firstChild;
  for (const node of nodes) {
    if (node === at) at = at.nextSibling;
    else list.insertBefore(node, at);
  }
  while (at) {
    const next = at.nextSibling;
    at.remove();
    at = next;
  }
}

function sigOf(row) {
  const name = row.group || row.fav ? '' : personOf(row);
  const p = name ? PROF.get(name) : null;
  const pr = name ? C.pres.get(name) : null;
  return JSON.stringify([
    row, name && dn(name), p?.pv, p?.avatar?.length, p?.ncolor, p?.nfont, p?.frame, p?.estatus,
    Boolean(pr?.online), pr?.partner ?? null, C.typingT.has(row.key), C.cur === row.key,
  ]);
}

function tickOf(st) {
  if (st === 'read') return ic('check-check', 15);
  if (st === 'wait') return ic('clock', 15);
  return st ? ic('check', 15) : null;
}

function chatRow(row) {
  const open = C.cur === row.key;
  const [kind, text] = statusLine(row, { typing: C.typingT.has(row.key), open });
  const person = isPerson(row);
  const name = person ? nameNode(personOf(row)) : h('span', { class: 'nm', text: String(row.name ?? '') });
  const line =
    kind === 'draft'
      ? h('div', { class: 'cl' }, h('span', { class: 'drf', text: R.CL_DRAFT }), ' ', text)
      : h('div', { class: kind === 'typing' ? 'cl typ' : 'cl', text });
  let badge = null;
  if (Number(row.unread) > 0) badge = h('span', { class: row.mute ? 'bdg mut' : 'bdg', text: String(row.unread) });
  else if (row.mu) badge = h('span', { class: 'bdg dot' });
  else if (row.mute) badge = h('span', { class: 'mute-ic' }, ic('bell-off', 15));
  return h(
    'div',
    { class: open ? 'crow on' : 'crow', 'data-chat': row.key },
    avDot(row),
    h(
      'div',
      { class: 'cb' },
      h('div', { class: 'ct' }, row.pin && !row.fav ? ic('pin', 14) : null, name, person ? badges(personOf(row)) : null),
      line,
    ),
    h(
      'div',
      { class: 'cs' },
      row.ts ? h('div', { class: 'ctm' }, tickOf(row.last_st), fmtTime(row.ts)) : null,
      h('div', { class: 'cbd' }, badge, person && row.blocked ? ic('ban', 15) : null),
    ),
  );
}

function archRow(arch) {
  if (arch.back) {
    return h('div', { class: 'crow arch back', 'data-arch': 'back' }, h('span', { class: 'aic' }, ic('arrow-left', 22)),
      h('div', { class: 'cb' }, h('div', { class: 'ct' }, h('span', { class: 'nm', text: R.CL_ARCHIVE })), h('div', { class: 'cl', text: R.CL_ARCHIVE_LINE })));
  }
  return h('div', { class: 'crow arch', 'data-arch': 'open' }, h('span', { class: 'aic' }, ic('archive', 22)),
    h('div', { class: 'cb' }, h('div', { class: 'ct' }, h('span', { class: 'nm', text: R.CL_ARCHIVE })), h('div', { class: 'cl', text: arch.names })),
    h('div', { class: 'cs' }, arch.unread > 0 ? h('span', { class: 'bdg mut', text: String(arch.unread) }) : null));
}

function supportRow() {
  const items = SUP.items;
  return h('div', { class: 'crow sup', 'data-sup': '' }, h('span', { class: 'aic sup-logo' }, ic('life-buoy', 22)),
    h('div', { class: 'cb' }, h('div', { class: 'ct' }, h('span', { class: 'nm', text: R.CL_SUPPORT }), ic('badge-check', 15)),
      h('div', { class: 'cl', text: supportLine(items[items.length - 1]) })),
    h('div', { class: 'cs' }, h('span', { class: 'bdg', text: String(SUP.supUnread) })));
}

function emptyText(q) {
  if (q) return h('div', { class: 'cempty', text: R.CL_NOT_FOUND });
  return h('div', { class: 'cempty' }, h('div', { text: R.CL_EMPTY }), h('div', { class: 'mut', text: R.CL_EMPTY_HINT }));
}

function renderFolders(m) {
  const box = $('#folders');
  box.classList.toggle('hide', !m.showFolders);
  const buttons = m.showFolders
    ? m.folders.map((f) =>
      h('button', { type: 'button', class: f.key === m.folder ? 'fld sel' : 'fld', 'data-folder': f.key }, f.label,
        f.count ? h('span', { class: 'fcnt', text: String(f.count) }) : null))
    : [];
  box.replaceChildren(...buttons);
}

export function renderList() {
  const list = $('#clist');
  if (!list) return;
  const q = C.qSearch.toLowerCase();
  const m = listModel(C.chats, { q, showArch: C.showArch, folder: C.folder }, rowName);
  C.showArch = m.showArch;
  C.folder = m.folder;
  renderFolders(m);
  const cnt = $('#cnt');
  if (cnt) cnt.textContent = m.rows.length ? String(m.rows.length) : '';
  const wanted = [];
  if (m.arch) wanted.push(['\u0000arch', JSON.stringify(m.arch), () => archRow(m.arch)]);
  if (!q && !m.showArch && SUP.items.length > 0 && SUP.supUnread > 0) {
    const last = SUP.items[SUP.items.length - 1];
    wanted.push(['\u0000sup', JSON.stringify([last?.id, last?.text, last?.admin, SUP.supUnread]), supportRow]);
  }
  for (const row of m.rows) wanted.push([row.key, sigOf(row), () => chatRow(row)]);
  if (m.rows.length === 0 && !(m.showArch && !q)) wanted.push(['\u0000empty', q ? 'q' : '', () => emptyText(q)]);
  patch(list, wanted);
}

// The own avatar on the rail button: an animated picture, an image, or the first letter.
export function paintMe() {
  const el = $('#rMe');
  if (!el) return;
  const pic = PROF.get(ui.ME)?.avatar;
  el.replaceChildren();
  el.style.backgroundImage = '';
  if (typeof pic === 'string' && GREF.test(pic)) paintRef(el, pic);
  else if (pictureOk(pic)) el.style.backgroundImage = `url("${pic}")`;
  else el.textContent = Array.from(dn(ui.ME).trim())[0]?.toUpperCase() || '?';
}
