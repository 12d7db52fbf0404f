// The lock code: the lock screen over the whole window, the idle relock and the pages that set,
// change and remove the code. Only a salted scrypt record of the code is kept; the code itself
// goes nowhere but into the key derivation.
import { api } from '../../lib/api.js';
import { $, h } from '../../lib/dom.js';
import { LS } from '../../lib/storage.js';
import { PREF, PREF_KEY, parsePref, savePref } from '../../prefs/prefs.js';
import { badgeTitle, notifyHooks } from '../../components/notify/notify_rule.js';
import { errLine, field, showErr } from '../../components/form/form.js';
import { closeModal } from '../../components/modal/modal.js';
import { note, page, rowBtn } from '../../components/page/page.js';
import { toast } from '../../components/toast/toast.js';
import * as R from '../../strings/ru.js';
import { CODE_MIN, checkCode, makeRecord } from './lock_record.js';
import { WAIT_KEY, afterMiss, parseWait, secondsLeft, waitLeft } from './lock_wait.js';

export const IDLE_MS = 5 * 60 * 1000;
const IDLE_EVENTS = ['mousemove', 'keydown', 'click'];

let locked = false;
let idleTimer = null;
let idleOn = false;
let waitTimer = null;
let checking = false;

export const lockSet = () => typeof PREF.lockh === 'string' && PREF.lockh !== '';
export const isLocked = () => locked;

const readWait = () => parseWait(LS(WAIT_KEY));
const writeWait = (state) => LS(WAIT_KEY, state ? JSON.stringify(state) : null);

// The stored preferences hold exactly this record (read back after a save).
const storedRecord = () => String(parsePref(LS(PREF_KEY)).lockh ?? '');

// Sets the record, saves and reads it back; on any failure the previous record stays in memory
// too, and the user is told.
function storeRecord(record) {
  const old = PREF.lockh;
  PREF.lockh = record;
  const saved = savePref();
  if (saved && storedRecord() === record) return true;
  PREF.lockh = old;
  // savePref has said so already when the storage refused outright.
  if (saved) toast(R.LK_STORE_FAILED, true);
  return false;
}

// A code checked against the record; each try counts as a miss until it proves right, so a
// reload during the check cannot take a try back. Gives true, false, or the wait in ms.
async function tryCode(code) {
  const now = Date.now();
  const before = readWait();
  const left = waitLeft(before, now);
  if (left > 0) return left;
  writeWait(afterMiss(before, now));
  let ok = false;
  try {
    ok = await checkCode(code, PREF.lockh);
  } catch {
    ok = false;
  }
  if (ok) {
    writeWait(null);
    return true;
  }
  const after = waitLeft(readWait(), Date.now());
  return after > 0 ? after : false;
}

// The field, its button and error line of one code entry, closed while a wait runs.
function paintWait(input, button, err) {
  clearTimeout(waitTimer);
  waitTimer = null;
  const left = waitLeft(readWait(), Date.now());
  const closed = left > 0;
  input.disabled = closed;
  button.disabled = closed || checking;
  if (!closed) {
    if (err.dataset.wait) showErr(err, '');
    delete err.dataset.wait;
    return;
  }
  err.dataset.wait = '1';
  showErr(err, R.lkWait(secondsLeft(left)));
  // Ticks on whole seconds of the wait, so the count and the reopening are on time.
  waitTimer = setTimeout(() => paintWait(input, button, err), left % 1000 || 1000);
}

// One try of the code in an entry; onRight runs when it proves right.
async function enterCode(input, button, err, onRight) {
  if (checking || input.disabled) return;
  checking = true;
  button.disabled = true;
  let res;
  try {
    res = await tryCode(input.value);
  } finally {
    checking = false;
  }
  input.value = '';
  if (res === true) {
    showErr(err, '');
    button.disabled = false;
    onRight();
    return;
  }
  showErr(err, R.LK_WRONG);
  paintWait(input, button, err);
  if (!input.disabled) input.focus();
}

const lockParts = () => ({ box: $('#lock'), input: $('#lk_in'), button: $('#lk_go'), err: $('#lk_e') });

function unlock() {
  const { box } = lockParts();
  locked = false;
  box?.classList.add('hide');
  document.body.classList.remove('locked');
  $('#lk_forgot_box')?.classList.add('hide');
  badgeTitle();
  resetIdle();
}

// Shows the lock screen when a code is set; true when it did.
export function lockNow() {
  if (!lockSet()) return false;
  const { box, input, button, err } = lockParts();
  if (!box || !input) return false;
  locked = true;
  clearTimeout(idleTimer);
  idleTimer = null;
  document.body.classList.add('locked');
  box.classList.remove('hide');
  // Banners already up name their chats; none stays over a locked window.
  $('#bnHost')?.replaceChildren();
  $('#lk_forgot_box')?.classList.add('hide');
  input.value = '';
  showErr(err, '');
  paintWait(input, button, err);
  badgeTitle();
  setTimeout(() => {
    if (locked && !input.disabled) input.focus();
  }, 50);
  return true;
}

// Every mouse move, key press and click restarts the five minutes while a code is set and the
// window is open.
export function resetIdle() {
  clearTimeout(idleTimer);
  idleTimer = null;
  if (locked || !lockSet()) return;
  idleTimer = setTimeout(() => {
    idleTimer = null;
    lockNow();
  }, IDLE_MS);
}

export function startIdle() {
  if (!idleOn) {
    idleOn = true;
    for (const ev of IDLE_EVENTS) document.addEventListener(ev, resetIdle, { capture: true, passive: true });
  }
  resetIdle();
}

// The way out of a forgotten code: logging out drops the remembered login, and only then the
// record goes; the page then starts at the login screen.
async function forgotOut(err) {
  try {
    await api('logout');
  } catch (e) {
    showErr(err, e?.message || String(e));
    return;
  }
  PREF.lockh = '';
  savePref();
  writeWait(null);
  location.reload();
}

function installForgot(box, err) {
  const col = box.querySelector('.lock-col') ?? box;
  const ask = h(
    'div',
    { id: 'lk_forgot_box', class: 'lk-ask hide' },
    h('p', { class: 'mut', text: R.LK_FORGOT_TEXT }),
    h(
      'div',
      { class: 'row-btns' },
      h('button', { type: 'button', id: 'lk_out', class: 'btn bad', text: R.LK_FORGOT_GO, on: { click: () => forgotOut(err) } }),
      h('button', { type: 'button', class: 'btn ghost', text: R.CANCEL, on: { click: () => ask.classList.add('hide') } }),
    ),
  );
  const link = h('button', {
    type: 'button',
    id: 'lk_forgot',
    class: 'lk-link',
    text: R.LK_FORGOT,
    on: { click: () => ask.classList.toggle('hide') },
  });
  col.append(link, ask);
}

// Once per page: the lock screen's controls, and the notifications' view of the lock.
export function installLock() {
  notifyHooks.locked = () => locked;
  const { box, input, button, err } = lockParts();
  if (!box || !input || !button || !err) return;
  const go = () => enterCode(input, button, err, unlock);
  button.addEventListener('click', go);
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      go();
    }
  });
  installForgot(box, err);
}

// One code entry on a page: password fields, the error line and the main button.
function codeForm(captions, buttonText, onSubmit) {
  const inputs = captions.map(() => h('input', { type: 'password', autocomplete: 'off', spellcheck: 'false' }));
  const err = errLine('lk_pe');
  const button = h('button', { type: 'button', class: 'btn', text: buttonText });
  const run = () => {
    if (!button.disabled) onSubmit(inputs, button, err);
  };
  button.addEventListener('click', run);
  for (const el of inputs) {
    el.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        run();
      }
    });
  }
  const body = h('div', { class: 'pv-form' }, captions.map((c, i) => field(c, inputs[i])), err, button);
  return { body, inputs, button, err };
}

const leave = (back) => {
  closeModal();
  back?.();
};

// The current code first, for changing or removing it.
function askCurrent(back, then) {
  const form = codeForm([R.LK_CURRENT_CODE], R.LK_NEXT, ([input], button, err) => enterCode(input, button, err, then));
  page(R.LK_CURRENT, form.body, back);
  paintWait(form.inputs[0], form.button, form.err);
  form.inputs[0].focus();
}

function openNewCode(back) {
  const form = codeForm([R.LK_CODE, R.LK_REPEAT], R.LK_ON, async ([a, b], button, err) => {
    if (a.value.length < CODE_MIN) return showErr(err, R.LK_SHORT);
    if (a.value !== b.value) return showErr(err, R.LK_MISMATCH);
    showErr(err, '');
    button.disabled = true;
    let record = '';
    try {
      record = await makeRecord(a.value);
    } catch {
      record = '';
    }
    button.disabled = false;
    if (!record || !storeRecord(record)) {
      if (!record) toast(R.LK_STORE_FAILED, true);
      return undefined;
    }
    a.value = '';
    b.value = '';
    writeWait(null);
    toast(R.LK_DONE);
    startIdle();
    leave(back);
    return undefined;
  });
  page(R.LK_NEW, form.body, back);
  form.inputs[0].focus();
}

function turnOff(back) {
  if (!storeRecord('')) return;
  writeWait(null);
  resetIdle();
  toast(R.LK_OFF_DONE);
  leave(back);
}

// back: the page to return to (the privacy page).
export function openLockSet(back = null) {
  if (!lockSet()) return openNewCode(back);
  const body = h(
    'div',
    {},
    h(
      'div',
      { class: 'pv-card' },
      rowBtn('lock-open', R.LK_OFF, null, () => askCurrent(back, () => turnOff(back))),
      rowBtn('key-round', R.LK_CHANGE, null, () => askCurrent(back, () => openNewCode(back))),
    ),
    note(R.LK_NOTE),
  );
  page(R.LK_PAGE, body, back);
  return undefined;
}
