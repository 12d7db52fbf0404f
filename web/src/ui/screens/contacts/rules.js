// The pure parts of the contact list and the people picker: what a search text means, which
// people a list shows and in which order. `prof` is the profile cache (a Map of name → profile).
import { cleanName } from '../../lib/text.js';

const str = (v) => (typeof v === 'string' ? v : '');

// A search text in lower case, trimmed, without the leading at signs.
export const searchText = (text) => String(text ?? '').trim().toLowerCase().replace(/^@+/, '').trim();

export const displayOf = (name, prof) => cleanName(str(prof.get(name)?.display) || name);

// A person matches when the account name, the lower-cased display name or the public name
// contains the text.
export function personMatches(name, q, prof) {
  if (q === '') return true;
  const p = prof.get(name);
  return name.includes(q) || displayOf(name, prof).toLowerCase().includes(q) || str(p?.uname).toLowerCase().includes(q);
}

const COLLATOR = new Intl.Collator('ru');

export const byDisplay = (names, prof) =>
  [...names].sort((a, b) => COLLATOR.compare(displayOf(a, prof), displayOf(b, prof)) || COLLATOR.compare(a, b));

// The contact page's rows for a search text, sorted by display name.
export function contactRows(contacts, text, prof) {
  const q = searchText(text);
  return byDisplay([...contacts].filter((n) => personMatches(n, q, prof)), prof);
}

// The partners of direct chats, saved messages left out.
export function recentNames(chats, me) {
  const out = [];
  for (const row of Array.isArray(chats) ? chats : []) {
    const key = str(row?.key);
    if (!key.startsWith('@') || key.length < 2 || key === `@${me}`) continue;
    const name = key.slice(1);
    if (!out.includes(name)) out.push(name);
  }
  return out;
}

// The picker's sections for a query: matching contacts, matching recent names that are not
// contacts, and the search hits in neither (not filtered again). The own name and the excluded
// never appear; empty sections are left out.
export function pickerSections({ contacts, recent, hits, me, exclude, text, prof }) {
  const q = searchText(text);
  const barred = new Set([me, ...exclude]);
  const contactSet = new Set(contacts);
  const mine = [...contacts].filter((n) => !barred.has(n) && personMatches(n, q, prof));
  const rec = recent.filter((n) => !barred.has(n) && !contactSet.has(n) && personMatches(n, q, prof));
  const shown = new Set([...mine, ...rec]);
  const found = [];
  for (const n of hits) {
    if (barred.has(n) || contactSet.has(n) || recent.includes(n) || shown.has(n)) continue;
    shown.add(n);
    found.push(n);
  }
  return [
    ['contacts', mine],
    ['recent', rec],
    ['found', found],
  ].filter(([, names]) => names.length > 0);
}

// The search hit that Enter chooses: its account or public name equals the query.
export function exactHit(hits, text) {
  const q = searchText(text);
  if (q === '') return null;
  return hits.find((u) => u.name === q || str(u.uname).toLowerCase() === q) ?? null;
}

// Search hits as the cache keeps them: a cached profile is never replaced.
export function noteHits(prof, hits) {
  for (const u of hits) {
    if (prof.has(u.name)) continue;
    prof.set(u.name, { display: str(u.display), uname: str(u.uname), pv: 0 });
  }
}
