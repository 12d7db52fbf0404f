// What the chat list shows, worked out without the page: which rows, which folder buttons, the
// archive row, the menu's place and the small lines of text. Rows come from the controller;
// their names come from outside and are only compared and returned, never parsed.
import { fmt } from '../../../lib/format.js';
import * as R from '../../../strings/ru.js';

export const SEARCH_CUT = 70;
export const DRAFT_CUT = 40;
export const SUPPORT_CUT = 60;

const chars = (text) => Array.from(String(text ?? ''));
export const cut = (text, n) => chars(text).slice(0, n).join('');

export const isGroup = (row) => String(row?.key ?? '').startsWith('#');
export const isPerson = (row) => String(row?.key ?? '').startsWith('@') && !row.fav;
const unreadOrMarked = (row) => Number(row.unread) > 0 || row.mu === true;

// Pinned first, then newest first; equal rows keep their order.
export function sortChats(rows) {
  return rows.sort((a, b) => Number(Boolean(b.pin)) - Number(Boolean(a.pin)) || (Number(b.ts) || 0) - (Number(a.ts) || 0));
}

// Both sides lower-cased; a person matches by account name or display name.
export function matches(row, q, names = (r) => r.name) {
  const want = String(q ?? '').toLowerCase();
  if (!want) return true;
  return [row.name, names(row)].some((n) => String(n ?? '').toLowerCase().includes(want));
}

// view: {q, showArch, folder}; names(row) gives the shown name. Answers the rows to draw, the
// folder buttons, the folder and archive state that hold after the rules, and the archive row.
export function listModel(chats, view, names = (r) => r.name) {
  const q = String(view.q ?? '').toLowerCase();
  const archived = chats.filter((r) => r.arch);
  const live = chats.filter((r) => !r.arch);
  const showArch = Boolean(view.showArch) && archived.length > 0;
  const folders = [];
  if (live.some(isGroup)) folders.push({ key: 'grp', label: R.CL_GROUPS });
  if (live.some(unreadOrMarked)) {
    const count = chats.filter((r) => Number(r.unread) > 0 && !r.mute).length;
    folders.push({ key: 'unr', label: R.CL_UNREAD, count });
  }
  if (folders.length > 0) folders.unshift({ key: 'all', label: R.CL_ALL });
  const folder = folders.some((f) => f.key === view.folder) ? view.folder : 'all';
  let rows = q ? chats.filter((r) => matches(r, q, names)) : showArch ? archived : live;
  if (!showArch && folder === 'grp') rows = rows.filter(isGroup);
  if (!showArch && folder === 'unr') rows = rows.filter(unreadOrMarked);
  let arch = null;
  if (!q && showArch) arch = { back: true };
  else if (!q && archived.length > 0) {
    arch = {
      back: false,
      names: archived.slice(0, 4).map(names).join(', '),
      unread: archived.filter((r) => !r.mute).reduce((n, r) => n + (Number(r.unread) || 0), 0),
    };
  }
  return { rows, folders, folder, showArch, showFolders: folders.length > 0 && !showArch, arch };
}

// The status line of a row: [kind, text] with kind 'typing', 'draft' or 'last'.
export function statusLine(row, { typing = false, open = false } = {}) {
  if (typing) return ['typing', R.CL_TYPING];
  if (row.draft && !open) return ['draft', cut(row.draft, DRAFT_CUT)];
  return ['last', row.last || R.CL_NO_MESSAGES];
}

// The support row's line: the last item's first line, cut, "Вы: " before one's own (an item
// not from the support).
export function supportLine(item) {
  const first = String(item?.text ?? '').split('\n')[0];
  return (item?.admin ? '' : R.CL_YOU) + cut(first, SUPPORT_CUT);
}

// hours:minutes for today, else the day and short month, then the time.
export function fmtTime(ts, now = Date.now()) {
  const d = new Date(ts * 1000);
  const today = new Date(now);
  if (d.toDateString() === today.toDateString()) return fmt(ts);
  return `${d.toLocaleDateString('ru-RU', { day: 'numeric', month: 'short' })} ${fmt(ts)}`;
}

// Markers and bracket tags taken out of a search hit's text, then cut.
export function hitText(text) {
  const plain = String(text ?? '')
    .replace(/\*\*|__|~~|\|\||`/g, '')
    .replace(/\[\/?[\p{L}\p{N}#]{1,12}\]/gu, '');
  return cut(plain, SEARCH_CUT);
}

// The small line of the lost-connection bar; `since` is a time in ms (0: unknown).
export function netLine(net, now = Date.now()) {
  const tries = Number(net?.tries) || 0;
  const since = Number(net?.since) || 0;
  const outbox = Number(net?.outbox) || 0;
  const secs = since > 0 ? Math.max(0, Math.floor((now - since) / 1000)) : 0;
  return R.NET_BAR_LINE + (tries ? R.netTry(tries) : '') + R.netSince(secs) + (outbox ? R.netQueue(outbox) : '');
}

// The chip of a connection mode: [colour, label, tooltip].
export function chipOf(net) {
  switch (net?.mode) {
    case 'online': return ['#22c55e', R.NET_ONLINE, R.NET_ONLINE_TIP];
    case 'lan': return ['#f59e0b', R.NET_LAN, String(net.addr ?? '')];
    case 'down': return ['#ef4444', R.NET_DOWN, R.NET_DOWN_TIP];
    default: return ['transparent', '', ''];
  }
}

// The toast of a mode change, or '' (none for the first answer).
export function modeToast(prev, mode) {
  if (!prev || prev === mode) return '';
  if (mode === 'lan') return R.NET_TO_LAN;
  if (mode === 'online' && prev === 'lan') return R.NET_BACK_FROM_LAN;
  if (mode === 'online' && prev === 'down') return R.NET_RESTORED;
  return '';
}

// Mute end of a row as a time, when it has one.
export const muteEnd = (row) => (Number(row.mute_until) > 0 ? fmtTime(Number(row.mute_until)) : '');

const version = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

// Names whose presence version differs from their cached profile's (a missing one counts as 0).
export function staleNames(pres, prof) {
  const out = [];
  for (const [name, rec] of pres) if (version(rec?.pv) !== version(prof.get(name)?.pv)) out.push(name);
  return out;
}

// Each asked name gets its returned profile, or just the presence version when there is none, so
// a name without a profile is asked again only once its version moves.
export function mergeProfiles(prof, asked, got, pres) {
  for (const name of asked) {
    const pv = version(pres.get(name)?.pv);
    const p = got.get(name);
    prof.set(name, p ? { ...p, pv: p.pv ?? pv } : { pv });
  }
}
