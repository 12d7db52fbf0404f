// The login card: the three sign-up steps, the returning-user login, the invitation form and the
// plain login form, with their link row and main button.
import { api } from '../../lib/api.js';
import { $, clear, h } from '../../lib/dom.js';
import { ic } from '../../components/icon/icon.js';
import { checkbox, field, input, more, pwNote, showErr } from '../../components/form/form.js';
import { modalOpen, closeModal } from '../../components/modal/modal.js';
import { openScanner } from '../../components/scanner/scanner.js';
import { toast } from '../../components/toast/toast.js';
import { hooks, ui } from '../../state.js';
import { enter } from '../chat/enter.js';
import { qrLogin } from '../qr-login/qr_login.js';
import { srvModal } from '../server/server.js';
import { parseJoin } from './join.js';
import { MIN_PASSWORD, checkCode, checkEmail, checkProfile, isCodeFailure, serverOf } from './steps.js';
import * as R from '../../strings/ru.js';

export const login = {
  tab: 'tg1',
  tgEmail: '',
  tgCode: '',
};

const LABELS = {
  tg1: R.BTN_GET_CODE, tg2: R.BTN_CONTINUE, tg3: R.BTN_CREATE, tgin: R.BTN_LOGIN, first: R.BTN_SIGNUP, login: R.BTN_LOGIN,
};

const go = () => $('#go');
const val = (id) => $(`#${id}`)?.value ?? '';
const ticked = (id) => Boolean($(`#${id}`)?.checked);
const lastOf = () => ui.S?.last ?? {};

export const showError = (text) => showErr($('#lerr'), text);

function setButton(label, enabled) {
  const b = go();
  b.textContent = label;
  b.disabled = !enabled;
}

function openServer(message = '') {
  srvModal({ message });
}

function link(text, icon, onClick, id = null) {
  return h('button', { type: 'button', class: 'lnk', id, on: { click: onClick } }, icon ? ic(icon, 16) : null, text);
}

const to = (tab) => () => {
  login.tab = tab;
  renderTab();
};

function forgotLink() {
  return hooks.forgot ? link(R.LINK_FORGOT, 'key-round', () => hooks.forgot()) : null;
}

const serverLink = () => link(R.LINK_SERVER, null, () => openServer(), 'srvLink');

// The link row of a step view.
function tgFoot(tab) {
  const out = [];
  if (tab === 'tg1') out.push(link(R.LINK_HAVE_ACCOUNT, 'arrow-left', to('tgin')));
  if (tab === 'tgin') out.push(link(R.LINK_CREATE, 'arrow-left', to('tg1')));
  if (tab === 'tg2') out.push(link(R.LINK_BACK, 'arrow-left', to('tg1')));
  if (tab === 'tg3') out.push(link(R.LINK_BACK, 'arrow-left', to('tg2')));
  if (tab === 'tg1' || tab === 'tgin') out.push(link(R.LINK_QR, 'qr-code', () => qrLogin()));
  if (tab === 'tgin') out.push(forgotLink());
  out.push(serverLink());
  return out;
}

function progress(n) {
  return h('div', { class: 'steps' }, [1, 2, 3].map((i) => h('i', { class: i <= n ? 'done' : null })));
}

function noServerBox() {
  if (serverOf(ui.S)) return null;
  return h('div', { class: 'err' }, R.NO_SERVER_BOX, h('a', { href: '#', class: 'lnk-in', on: { click: (e) => { e.preventDefault(); openServer(); } } }, R.NO_SERVER_LINK));
}

const remember = () => checkbox('f_rem', ` ${R.F_REMEMBER}`, true);

function stepFields(tab) {
  if (tab === 'tg1') {
    return [field(R.F_EMAIL, input({ id: 'f_email', type: 'email', autocomplete: 'email', placeholder: R.EXAMPLE_EMAIL, value: login.tgEmail }))];
  }
  if (tab === 'tg2') {
    return [
      field(R.F_CODE, input({ id: 'f_code', inputmode: 'numeric', maxlength: 6, autocomplete: 'one-time-code', placeholder: '000000', value: login.tgCode })),
      link(R.RESEND, null, () => resend(), 'resend'),
    ];
  }
  if (tab === 'tg3') {
    return [
      field(R.F_NAME_HINT, input({ id: 'f_name', placeholder: R.EXAMPLE_NAME, autocomplete: 'username' })),
      field(R.F_PASSWORD, input({ id: 'f_pw', type: 'password', autocomplete: 'new-password', placeholder: R.PW_PLACEHOLDER })),
      pwNote(),
      remember(),
    ];
  }
  return [
    field(R.F_NAME, input({ id: 'f_name', autocomplete: 'username', value: lastOf().user ?? '' })),
    field(R.F_PASSWORD, input({ id: 'f_pw', type: 'password', autocomplete: 'current-password' })),
    remember(),
  ];
}

export function renderTG() {
  const tab = login.tab;
  const form = clear($('#form'));
  if (tab === 'tgin') {
    form.append(
      h('div', { class: 'stepic' }, ic('lock', 21)),
      h('div', { class: 'eyebrow', text: R.TGIN_EYEBROW }),
      h('h2', { text: R.TGIN_TITLE }),
      h('p', { class: 'mut sub', text: R.TGIN_TEXT }),
    );
  } else {
    const n = Number(tab.slice(2));
    const step = R.TG_STEPS[tab];
    const sub = tab === 'tg2'
      ? h('p', { class: 'mut sub' }, R.SENT_TO[0], h('b', { text: login.tgEmail }), R.SENT_TO[1])
      : h('p', { class: 'mut sub', text: step.sub });
    form.append(progress(n), h('div', { class: 'stepic' }, ic(step.icon, 21)), h('div', { class: 'eyebrow', text: R.stepEyebrow(n) }), h('h2', { text: step.title }), sub);
  }
  form.append(noServerBox() ?? '', ...stepFields(tab));
  clear($('#alt')).append(...tgFoot(tab).filter(Boolean));
}

function firstForm() {
  const last = lastOf();
  const paste = h('textarea', { id: 'f_paste', rows: 4, placeholder: R.PASTE_PLACEHOLDER, spellcheck: 'false' });
  paste.addEventListener('input', () => fillFrom(parseJoin(paste.value)));
  const getCode = h('button', { type: 'button', id: 'f_getcode', class: 'btn ghost small', text: R.BTN_GET_CODE, on: { click: () => formCode(getCode) } });
  return [
    field(R.F_PASTE, paste),
    field(R.F_NEW_NAME, input({ id: 'f_name', placeholder: R.EXAMPLE_NAME, autocomplete: 'username' })),
    field(R.F_NEW_PW, input({ id: 'f_pw', type: 'password', autocomplete: 'new-password', placeholder: R.PW_PLACEHOLDER })),
    pwNote(),
    h('div', { class: 'row2' },
      field(R.F_HOST, input({ id: 'f_host', value: last.host || '127.0.0.1' })),
      field(R.F_PORT, input({ id: 'f_port', inputmode: 'numeric', value: String(last.port || 7777) }))),
    field(R.F_INVITE, input({ id: 'f_inv' }), R.F_INVITE_NOTE),
    field(R.F_MAIL, input({ id: 'f_mail', type: 'email', placeholder: R.EXAMPLE_EMAIL }), R.F_MAIL_NOTE),
    h('div', { class: 'row2 code' }, field(R.F_CODE, input({ id: 'f_code', inputmode: 'numeric', maxlength: 6, autocomplete: 'one-time-code' })), getCode),
    more(field(R.F_FP, input({ id: 'f_fp', class: 'mono' }))),
    remember(),
  ];
}

function loginForm() {
  const last = lastOf();
  return [
    field(R.F_NAME, input({ id: 'f_name', autocomplete: 'username', value: last.user ?? '' })),
    field(R.F_PASSWORD, input({ id: 'f_pw', type: 'password', autocomplete: 'current-password' })),
    h('div', { class: 'row2' },
      field(R.F_HOST, input({ id: 'f_host', value: last.host ?? '' })),
      field(R.F_PORT, input({ id: 'f_port', inputmode: 'numeric', value: String(last.port || 7777) }))),
    remember(),
  ];
}

function scanJoin() {
  openScanner(R.SCAN_JOIN_TITLE, R.SCAN_JOIN_HINT, (text) => {
    const join = parseJoin(text);
    if (!join) {
      toast(R.NOT_JOIN_QR, true);
      return false;
    }
    closeModal();
    applyJoin(join);
    toast(R.JOIN_RECEIVED);
    return true;
  });
}

export function renderTab() {
  const tab = login.tab;
  showError('');
  setButton(LABELS[tab], true);
  if (tab.startsWith('t')) {
    renderTG();
  } else {
    const form = clear($('#form'));
    form.append(...(tab === 'first' ? firstForm() : loginForm()));
    const byMail = () => {
      login.tab = ui.S?.saved || lastOf().user ? 'tgin' : 'tg1';
      renderTab();
    };
    const links = tab === 'first'
      ? [link(R.LINK_HAVE_ACCOUNT, 'arrow-left', to('login')), link(R.LINK_FILL_QR, 'qr-code', scanJoin)]
      : [link(R.LINK_FIRST, 'user-plus', to('first')), link(R.LINK_BY_QR, 'qr-code', scanJoin), link(R.LINK_BY_MAIL, 'mail', byMail), forgotLink()];
    clear($('#alt')).append(...links.filter(Boolean), serverLink());
  }
  focusFirst();
}

// The splash hides the card from focus: start-up calls this again once it is gone.
export function focusFirst() {
  $('#form input:not([type=checkbox]), #form textarea')?.focus();
}

function fillFrom(join) {
  if (!join) return;
  for (const [key, id] of [['host', 'f_host'], ['port', 'f_port'], ['inv', 'f_inv'], ['fp', 'f_fp']]) {
    const el = $(`#${id}`);
    if (el && join[key]) el.value = join[key];
  }
}

// Switches to the invitation form and fills it (the host layer's self-test calls it too).
export function applyJoin(data) {
  login.tab = 'first';
  renderTab();
  fillFrom(data ?? {});
  $('#f_name')?.focus();
}

async function formCode(button) {
  button.disabled = true;
  try {
    await api('code_request', { host: val('f_host').trim(), port: val('f_port').trim(), fp: val('f_fp').trim(), email: val('f_mail').trim() });
    showError('');
    toast(R.CODE_SENT);
    $('#f_code')?.focus();
  } catch (e) {
    showError(e.message);
  } finally {
    button.disabled = false;
  }
}

async function requestCode(email, srv) {
  await api('code_request', { host: srv.host, port: srv.port, fp: srv.fp, email });
  login.tgEmail = email;
}

async function resend() {
  const srv = serverOf(ui.S);
  if (!srv) {
    openServer(R.E_SERVER_FIRST);
    return;
  }
  try {
    await requestCode(login.tgEmail, srv);
    toast(R.CODE_RESENT);
  } catch (e) {
    showError(e.message);
  }
}

class Refusal extends Error {}

// One step's work; throws a Refusal or the action's failure.
async function stepWork(tab) {
  const srv = serverOf(ui.S);
  if (!srv) throw new Refusal(R.E_NO_SERVER);
  if (tab === 'tg1') {
    const email = val('f_email').trim();
    const bad = checkEmail(email);
    if (bad) throw new Refusal(bad);
    await requestCode(email, srv);
    login.tab = 'tg2';
    renderTab();
    return false;
  }
  if (tab === 'tg2') {
    const code = val('f_code').trim();
    const bad = checkCode(code);
    if (bad) throw new Refusal(bad);
    login.tgCode = code;
    login.tab = 'tg3';
    renderTab();
    return false;
  }
  const remember = ticked('f_rem');
  if (tab === 'tg3') {
    const name = val('f_name');
    const pw = val('f_pw');
    const bad = checkProfile({ name, pw, saved: ticked('f_saved') });
    if (bad) throw new Refusal(bad);
    try {
      await api('login', {
        mode: 'first', name: name.trim(), pw, host: srv.host, port: srv.port, fp: srv.fp, inv: '', email: login.tgEmail, code: login.tgCode, remember,
      });
    } catch (e) {
      if (isCodeFailure(e.message)) {
        login.tab = 'tg2';
        renderTab();
      }
      throw e;
    }
    return true;
  }
  await api('login', { mode: 'login', name: val('f_name').trim(), pw: val('f_pw'), host: srv.host, port: srv.port, fp: srv.fp, remember });
  return true;
}

async function stepLogin() {
  const tab = login.tab;
  setButton(R.BTN_BUSY, false);
  try {
    if (await stepWork(tab)) await enter();
  } catch (e) {
    setButton(LABELS[login.tab], true);
    showError(e.message);
    refocus();
  }
}

// A busy button loses the focus; it goes back to the card's first field.
function refocus() {
  if (!document.activeElement || document.activeElement === document.body) focusFirst();
}

async function formLogin() {
  const tab = login.tab;
  const pw = val('f_pw');
  if (tab === 'first' && pw.length < MIN_PASSWORD) {
    showError(R.E_PW_FORM);
    return;
  }
  const body = {
    mode: tab, name: val('f_name'), pw, host: val('f_host'), port: val('f_port'), inv: val('f_inv'), email: val('f_mail'), code: val('f_code'), fp: val('f_fp'), remember: ticked('f_rem'),
  };
  setButton(R.BTN_CONNECTING, false);
  showError('');
  try {
    await api('login', body);
    await enter();
  } catch (e) {
    setButton(LABELS[tab], true);
    showError(e.message);
    refocus();
  }
}

export function doLogin() {
  if (go().disabled) return undefined;
  return login.tab.startsWith('t') ? stepLogin() : formLogin();
}

const onLoginScreen = () => !$('#login').classList.contains('hide') && !document.body.classList.contains('booting') && !ui.ME;

// Enter submits the current view from one of its input fields, once: never from the pasted-data
// text area, a link, a window, or while the main button is busy.
export function installLoginScreen(doc = document) {
  go().addEventListener('click', () => doLogin());
  hooks.serverSaved = () => {
    if (!ui.ME) renderTab();
  };
  doc.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || !onLoginScreen() || modalOpen()) return;
    const t = e.target;
    if (!(t instanceof HTMLInputElement) || !$('#login').contains(t)) return;
    e.preventDefault();
    if (!go().disabled) doLogin();
  });
}
