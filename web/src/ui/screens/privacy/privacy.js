// The privacy page with its choice pages, the password change and the blocked list. Every page
// is drawn from a fresh read of the server's and the vault's values, and after every change the
// privacy page is read again, so it never shows a choice that did not take.
import { api } from '../../lib/api.js';
import { h } from '../../lib/dom.js';
import { PROF } from '../../lib/text.js';
import { errLine, field, showErr } from '../../components/form/form.js';
import { ask, closeModal } from '../../components/modal/modal.js';
import { cardify, note, page, pick, rowBtn, sec, sw } from '../../components/page/page.js';
import { toast } from '../../components/toast/toast.js';
import { avatar, nameNode } from '../../looks/looks.js';
import * as R from '../../strings/ru.js';
import { loadChats } from '../chat/list/list.js';
import { askProfiles } from '../contacts/contacts.js';
import { menuBack } from '../drawer/menu_back.js';
import { lockSet, openLockSet } from '../lock/lock.js';
import { erasesSooner, optLabel, privacyModel } from './rules.js';

// A note below a card, outside it.
const solo = (text) => {
  const el = note(text);
  el.classList.add('pv-solo');
  return el;
};

// The values, or nothing when they could not be read (said in a red toast).
async function readPrivacy() {
  try {
    return privacyModel(await api('privacy_get'));
  } catch (e) {
    toast(e.message, true);
    return null;
  }
}

// One change; whether it took or not, the privacy page is read again. When it cannot be read,
// the window closes rather than go on showing the choice just made.
async function change(body, after) {
  try {
    await api('privacy_set', body);
  } catch (e) {
    toast(e.message, true);
    if (!(await openPriv())) closeModal();
    return;
  }
  await after?.();
  if (!(await openPriv())) closeModal();
}

const WHO = [
  ['seen', R.CT_SEEN, R.CT_SEEN],
  ['photo', R.CT_PHOTO, R.CT_PHOTO],
  ['about', R.CT_ABOUT, R.CT_ABOUT],
  ['bday', R.CT_BDAY, R.CT_BDAY],
  ['find', R.CT_FIND, R.CT_FIND_PAGE],
];

// A choice page whose one pick runs once; until the page is read again its choices wait.
function choice(title, options, current, run) {
  let done = false;
  const box = pick(title, options, current, (value) => {
    if (done) return;
    done = true;
    for (const input of box.querySelectorAll('input')) input.disabled = true;
    run(value);
  }, openPriv);
  return box;
}

async function chooseAutodel(now, next) {
  if (String(next) === String(now)) return openPriv();
  if (erasesSooner(now, next) && !(await ask(R.CT_AUTODEL_ASK, R.CT_AUTODEL_TEXT, R.CT_AUTODEL_GO, true))) return openPriv();
  return change({ loc: { autodel: next } }, next > 0 ? () => loadChats() : null);
}

const chooseSrv = (key, now) => (value) => (String(value) === String(now) ? openPriv() : change({ srv: { [key]: value } }));

function privPage(m) {
  const strangers = sw('pv_strangers', R.CT_STRANGERS_SW, m.loc.strangers, 'bell-off');
  strangers.querySelector('input').addEventListener('change', (e) => {
    e.target.disabled = true;
    change({ loc: { strangers: e.target.checked } });
  });
  const row = (id, icon, label, value, run) => {
    const el = rowBtn(icon, label, value, run);
    el.setAttribute('data-row', id);
    return el;
  };
  const body = h(
    'div',
    { class: 'pv-page', id: 'pv_page' },
    sec(R.CT_SEC),
    row('password', 'key-round', R.CT_PASSWORD, R.CT_CHANGE, openPw),
    row('autodel', 'timer', R.CT_AUTODEL, optLabel(R.CT_AD_OPTS, m.loc.autodel, R.CT_NO_VALUE), () =>
      choice(R.CT_AUTODEL, R.CT_AD_OPTS, m.loc.autodel, (v) => chooseAutodel(m.loc.autodel, v))),
    row('lock', 'lock', R.CT_LOCK, lockSet() ? R.CT_ON : R.CT_OFF, () => openLockSet(openPriv)),
    row('blocked', 'ban', R.CT_BLOCKED_ROW, String(m.loc.blocked.length), openBlocked),
    solo(R.CT_SEC_NOTE),
    sec(R.CT_WHO),
    WHO.map(([key, label, title]) =>
      row(key, null, label, optLabel(R.CT_ALL_NONE, m.srv[key], R.CT_NO_VALUE), () =>
        choice(title, R.CT_ALL_NONE, m.srv[key], chooseSrv(key, m.srv[key])))),
    sec(R.CT_STRANGERS),
    strangers,
    solo(R.CT_STRANGERS_NOTE),
    sec(R.CT_DEL),
    row('inactive', 'user-x', R.CT_INACTIVE, optLabel(R.CT_INACT, m.srv.inactive, R.CT_NO_VALUE), () =>
      choice(R.CT_INACTIVE_PAGE, R.CT_INACT, m.srv.inactive, chooseSrv('inactive', m.srv.inactive))),
    solo(R.CT_DEL_NOTE),
  );
  page(R.CT_PRIV, cardify(body), () => menuBack.open());
}

// Whether the page could be read and opened.
export async function openPriv() {
  const m = await readPrivacy();
  if (m) privPage(m);
  return Boolean(m);
}

export function openPw() {
  const pw = (id) => h('input', { id, type: 'password', autocomplete: 'off' });
  const old = pw('pw_old');
  const next = pw('pw_new');
  const again = pw('pw_again');
  const err = errLine('pw_e');
  const go = h('button', { id: 'pw_go', type: 'button', class: 'btn', text: R.CT_PW_GO });
  let busy = false;
  const run = async () => {
    if (busy) return;
    showErr(err, '');
    if (next.value !== again.value) {
      showErr(err, R.CT_PW_MISMATCH);
      return;
    }
    busy = true;
    go.disabled = true;
    try {
      await api('change_password', { old: old.value, new: next.value });
    } catch (e) {
      showErr(err, e.message);
      return;
    } finally {
      busy = false;
      go.disabled = false;
    }
    old.value = '';
    next.value = '';
    again.value = '';
    toast(R.CT_PW_DONE);
    await openPriv();
  };
  go.addEventListener('click', run);
  for (const f of [old, next, again]) {
    f.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        run();
      }
    });
  }
  page(R.CT_PASSWORD, h('div', { class: 'pv-form' }, field(R.CT_PW_OLD, old), field(R.CT_PW_NEW, next), field(R.CT_PW_AGAIN, again), err, go), openPriv);
  old.focus();
}

async function unblock(name, btn) {
  btn.disabled = true;
  try {
    await api('block', { name, on: false });
  } catch (e) {
    toast(e.message, true);
    if (!(await openBlocked())) closeModal();
    return;
  }
  await loadChats();
  if (!(await openBlocked())) closeModal();
}

function blockedRow(name) {
  const btn = h('button', { type: 'button', class: 'btn ghost bl-go', text: R.CT_UNBLOCK });
  btn.addEventListener('click', () => unblock(name, btn));
  return h(
    'div',
    { class: 'bl-row', 'data-name': name },
    avatar(name, 34),
    h('div', { class: 'bl-who' }, nameNode(name), h('small', { class: 'mut', text: `@${name}` })),
    btn,
  );
}

export async function openBlocked() {
  const m = await readPrivacy();
  if (!m) return false;
  const names = m.loc.blocked;
  await askProfiles(names.filter((n) => !PROF.has(n)));
  const list = names.length
    ? names.map(blockedRow)
    : [h('div', { class: 'bl-empty' }, h('p', { text: R.CT_BL_EMPTY }), h('p', { class: 'mut', text: R.CT_BL_HOW }))];
  page(R.CT_BL_TITLE, [h('div', { id: 'bl_list', class: 'pv-card bl-list' }, list), note(R.CT_BL_NOTE)], openPriv);
  return true;
}
