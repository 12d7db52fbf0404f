// The people picker of the group dialogs: chips of the chosen, a field, and the contacts, recent
// chats and search hits to choose from. The own name and the excluded never appear.
import { api } from '../../lib/api.js';
import { h } from '../../lib/dom.js';
import { PROF, un } from '../../lib/text.js';
import { ic } from '../icon/icon.js';
import { avatar, nameNode } from '../../looks/looks.js';
import { ui } from '../../state.js';
import * as R from '../../strings/ru.js';
import { C } from '../../screens/chat/chat_state.js';
import { CONTACTS, askProfiles, loadContacts } from '../../screens/contacts/contacts.js';
import { exactHit, noteHits, pickerSections, recentNames, searchText } from '../../screens/contacts/rules.js';

export const FIND_AFTER_MS = 300;
export const FIND_MIN = 2;
export const PROFILES_FIRST = 40;

const TITLES = new Map([
  ['contacts', R.CT_PP_CONTACTS],
  ['recent', R.CT_PP_RECENT],
  ['found', R.CT_PP_FOUND],
]);

const cleanHits = (reply) =>
  (Array.isArray(reply) ? reply : []).filter((u) => u !== null && typeof u === 'object' && typeof u.name === 'string' && u.name !== '');

// Fills `box`; the returned `sel` is the set of chosen names.
export function peoplePicker(box, exclude = []) {
  const sel = new Set();
  const barred = [...exclude].map(String);
  const chips = h('div', { class: 'pp-chips' });
  const field = h('input', { type: 'text', class: 'pp-q', autocomplete: 'off', spellcheck: 'false', placeholder: R.CT_PP_FIELD });
  const list = h('div', { class: 'pp-list' });
  let hits = [];
  let timer = null;
  let asked = 0;

  const drawChips = () => {
    chips.replaceChildren(...[...sel].map((name) =>
      h('button', { type: 'button', class: 'pp-chip', 'data-name': name, on: { click: () => toggle(name) } },
        avatar(name, 22), nameNode(name), h('span', { class: 'pp-cx', text: '×' }))));
  };
  const row = (name) =>
    h('button', { type: 'button', class: sel.has(name) ? 'pp-row on' : 'pp-row', 'data-name': name, on: { click: () => toggle(name) } },
      avatar(name, 34),
      h('span', { class: 'pp-who' }, nameNode(name), h('small', { class: 'mut', text: `@${un(name)}` })),
      h('span', { class: 'pp-ck' }, sel.has(name) ? ic('check', 16) : null));
  const draw = () => {
    const q = searchText(field.value);
    const sections = pickerSections({
      contacts: [...CONTACTS], recent: recentNames(C.chats, ui.ME), hits: hits.map((u) => u.name),
      me: ui.ME, exclude: barred, text: field.value, prof: PROF,
    });
    if (sections.length === 0) {
      list.replaceChildren(h('div', { class: 'pp-none mut', text: q ? R.ctPpEnter(q) : R.CT_PP_EMPTY }));
      return;
    }
    list.replaceChildren(...sections.flatMap(([id, names]) => [h('div', { class: 'pp-sec', text: TITLES.get(id) }), ...names.map(row)]));
  };
  function toggle(name) {
    if (sel.has(name)) sel.delete(name);
    else sel.add(name);
    drawChips();
    draw();
  }
  const find = async () => {
    const text = searchText(field.value);
    if (text.length < FIND_MIN) return;
    const mine = ++asked;
    let found;
    try {
      found = cleanHits(await api('find_users', { q: text }));
    } catch {
      return;
    }
    if (mine !== asked) return;
    noteHits(PROF, found);
    hits = found;
    draw();
  };
  field.addEventListener('input', () => {
    clearTimeout(timer);
    // Hits of an earlier, longer query no longer answer this one.
    if (searchText(field.value).length < FIND_MIN) {
      asked += 1;
      hits = [];
    }
    draw();
    timer = setTimeout(find, FIND_AFTER_MS);
  });
  field.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    e.stopPropagation();
    const hit = exactHit(hits, field.value);
    if (!hit || hit.name === ui.ME || barred.includes(hit.name)) return;
    sel.add(hit.name);
    field.value = '';
    drawChips();
    draw();
  });
  box.replaceChildren(h('div', { class: 'pp' }, chips, field, list));
  (async () => {
    await loadContacts();
    const first = [...CONTACTS, ...recentNames(C.chats, ui.ME)].filter((n) => !PROF.has(n)).slice(0, PROFILES_FIRST);
    await askProfiles(first);
    draw();
  })();
  return { sel };
}
