// Own contacts: the list as the controller keeps it, adding and removing, and the contact page.
import { api } from '../../lib/api.js';
import { h } from '../../lib/dom.js';
import { PROF, dn, un } from '../../lib/text.js';
import { ic } from '../../components/icon/icon.js';
import { ask, closeModal } from '../../components/modal/modal.js';
import { page } from '../../components/page/page.js';
import { toast } from '../../components/toast/toast.js';
import { avatar, badges, nameColor, nameNode } from '../../looks/looks.js';
import * as R from '../../strings/ru.js';
import { C } from '../chat/chat_state.js';
import { loadChats } from '../chat/list/list.js';
import { viewCalls } from '../chat/view_calls.js';
import { contactRows } from './rules.js';
import { isRecord } from '../../lib/record.js';

export const CONTACTS = new Set();

// A failed load keeps the old list.
export async function loadContacts() {
  try {
    const r = await api('contacts');
    const list = Array.isArray(r?.list) ? r.list.filter((n) => typeof n === 'string') : [];
    CONTACTS.clear();
    for (const n of list) CONTACTS.add(n);
  } catch {
    // the next load tries again
  }
}

// Profiles of the names not in the cache yet; a failure leaves them as names.
export async function askProfiles(names) {
  const wanted = [...names].filter((n) => !PROF.has(n)).slice(0, 60);
  if (wanted.length === 0) return;
  let got;
  try {
    got = await api('profiles', { users: wanted });
  } catch {
    return;
  }
  if (!isRecord(got)) return;
  for (const name of wanted) {
    const p = Object.hasOwn(got, name) ? got[name] : null;
    if (isRecord(p)) PROF.set(name, { ...p, pv: p.pv ?? 0 });
  }
}

// The resolved name, or nothing when the controller refused (shown as a red toast).
export async function setContact(name, on) {
  let r;
  try {
    r = await api('contact_set', { name, on });
  } catch (e) {
    toast(e.message, true);
    return undefined;
  }
  const who = typeof r?.name === 'string' && r.name ? r.name : String(name);
  await loadContacts();
  if (on) await askProfiles([who]);
  toast(on ? R.ctAdded(dn(who)) : R.CT_REMOVED);
  return who;
}

// The chat list's menu calls it by this name.
export const contactSet = setContact;

function emptyLine(searched) {
  return h(
    'div',
    { class: 'ct-empty' },
    h('b', { text: searched ? R.CT_NONE_HEAD : R.CT_EMPTY_HEAD }),
    h('p', { class: 'mut', text: searched ? R.CT_NONE_TEXT : R.CT_EMPTY_TEXT }),
  );
}

async function remove(name) {
  if (!(await ask(R.CT_REMOVE_ASK, R.ctRemoveText(dn(name)), R.CT_REMOVE_GO, true))) {
    openContacts();
    return;
  }
  await setContact(name, false);
  openContacts();
}

async function write(name) {
  closeModal();
  let r;
  try {
    r = await api('open_chat', { name });
  } catch (e) {
    toast(e.message, true);
    return;
  }
  await loadChats();
  await viewCalls.openChat(r.key);
}

function contactRow(name) {
  const online = C.pres.get(name)?.online === true;
  const title = nameNode(name);
  title.style.color = nameColor(name);
  const stop = (fn) => (e) => {
    e.stopPropagation();
    fn();
  };
  return h(
    'div',
    { class: 'ct-row', 'data-name': name, on: { click: () => write(name) } },
    avatar(name, 40),
    h(
      'div',
      { class: 'ct-who' },
      h('div', {}, title, badges(name)),
      online ? h('small', { class: 'ct-on' }, h('span', { class: 'ct-dot' }), R.CT_ONLINE) : h('small', { class: 'mut', text: `@${un(name)}` }),
    ),
    h('button', { type: 'button', class: 'btn ghost ct-write', text: R.CT_WRITE, on: { click: stop(() => write(name)) } }),
    h('button', { type: 'button', class: 'pv-ib ct-x', title: R.CT_REMOVE, 'aria-label': R.CT_REMOVE, on: { click: stop(() => remove(name)) } },
      ic('user-minus', 18)),
  );
}

export async function openContacts() {
  await loadContacts();
  await askProfiles(CONTACTS);
  const field = h('input', { id: 'ct_add', type: 'text', autocomplete: 'off', spellcheck: 'false', placeholder: R.CT_ADD_PH });
  const addBtn = h('button', { id: 'ct_add_go', type: 'button', class: 'btn', text: R.CT_ADD });
  const search = h('input', { id: 'ct_q', type: 'search', autocomplete: 'off', spellcheck: 'false', placeholder: R.CT_SEARCH });
  const count = h('span', { class: 'ct-n mut', text: String(CONTACTS.size) });
  const list = h('div', { id: 'ct_list', class: 'ct-list' });
  const draw = () => {
    const rows = contactRows(CONTACTS, search.value, PROF);
    count.textContent = String(CONTACTS.size);
    list.replaceChildren(...(rows.length ? rows.map(contactRow) : [emptyLine(search.value.trim() !== '')]));
  };
  let busy = false;
  const add = async () => {
    const name = field.value.trim();
    if (busy || name === '') return;
    busy = true;
    addBtn.disabled = true;
    try {
      const who = await setContact(name, true);
      if (who) {
        field.value = '';
        draw();
      }
    } finally {
      busy = false;
      addBtn.disabled = false;
    }
  };
  addBtn.addEventListener('click', add);
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      add();
    }
  });
  search.addEventListener('input', draw);
  page(R.CT_TITLE, [
    h('div', { class: 'ct-add' }, h('span', { class: 'ct-at', text: '@' }), field, addBtn),
    h('div', { class: 'ct-search' }, ic('search', 16), search, count),
    list,
  ]);
  draw();
  field.focus();
}
