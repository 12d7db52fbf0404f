// Pure rules for the local conversation data: history records, chat flags and sorted name lists.
import { randomBytes, toHex } from './bytes.js';

export const HISTORY_LIMIT = 1000;
const DAY = 86400;

// Chat keys, user names and group ids come from outside: the maps keyed by them have no
// prototype, so "__proto__" or "constructor" is an ordinary key like any other.
export function dict(source) {
  const out = Object.create(null);
  if (source !== null && typeof source === 'object') {
    for (const [k, v] of Object.entries(source)) out[k] = v;
  }
  return out;
}

// A JSON object, as opposed to null, an array or a plain value.
export const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Sets an own member even where the name would otherwise reach a setter ("__proto__").
function setOwn(record, key, value) {
  Object.defineProperty(record, key, { value, writable: true, enumerable: true, configurable: true });
}

// n secure random bytes as 2n lower-case hex digits (6 for a message id, 8 for a group id).
export function randomId(n = 6) {
  return toHex(randomBytes(n));
}

// Optional fields are stored only when they hold something.
function holdsValue(v) {
  if (!v) return false;
  if (Array.isArray(v)) return v.length > 0;
  if (typeof v === 'object') return Object.keys(v).length > 0;
  return true;
}

export function buildRecord(me, from, text, ts, extra = {}) {
  const own = from === me;
  const rec = { id: extra.id || randomId(6), from, text, ts, rd: own, st: own ? 'sent' : null };
  for (const [k, v] of Object.entries(extra)) {
    if (k !== 'id' && holdsValue(v)) rec[k] = v;
  }
  return rec;
}

// Appends and drops the oldest records beyond the limit.
export function appendCapped(list, rec, limit = HISTORY_LIMIT) {
  list.push(rec);
  if (list.length > limit) list.splice(0, list.length - limit);
  return rec;
}

export function isMuted(meta, now) {
  const mute = meta?.mute;
  return mute === true || (typeof mute === 'number' && mute > now);
}

const clears = (v) => v === null || v === undefined || v === false || v === '';

// Merges flags into a chat's record; a key set to nothing is removed rather than stored.
export function mergeMeta(record, values) {
  for (const [k, v] of Object.entries(values ?? {})) {
    if (clears(v)) delete record[k];
    else setOwn(record, k, v);
  }
  return record;
}

// Old vaults kept a message as [from, text, ts]; such entries become records in place.
export function migrateEntries(history, me) {
  let changed = 0;
  for (const list of Object.values(history)) {
    if (!Array.isArray(list)) continue;
    for (let i = 0; i < list.length; i++) {
      const e = list[i];
      if (!Array.isArray(e)) continue;
      const [from, text, ts] = e;
      list[i] = { id: randomId(6), from, text, ts, rd: true, st: from === me ? 'read' : null };
      changed++;
    }
  }
  return changed;
}

// Keeps, in every chat, the records at or after the cut-off; returns how many went.
export function pruneOlderThan(history, days, now) {
  const cutoff = now - days * DAY;
  let removed = 0;
  for (const [chat, list] of Object.entries(history)) {
    if (!Array.isArray(list)) continue;
    const kept = list.filter((r) => Number(r?.ts ?? 0) >= cutoff);
    removed += list.length - kept.length;
    if (kept.length !== list.length) setOwn(history, chat, kept);
  }
  return removed;
}

export function toggleSorted(list, name, on) {
  const set = new Set(list ?? []);
  if (on) set.add(name);
  else set.delete(name);
  return [...set].sort();
}
