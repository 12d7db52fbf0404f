// Start-up: the splash stays until it is known whether the chat screen opens at once (a running
// or remembered login) or the login card shows; the login form never flashes before an
// automatic login.
import { api } from '../../lib/api.js';
import { $, clear, h } from '../../lib/dom.js';
import { ic } from '../../components/icon/icon.js';
import { ui } from '../../state.js';
import { enter } from '../chat/enter.js';
import { focusFirst, login, renderTab, showError } from '../login/login.js';
import * as R from '../../strings/ru.js';

const unboot = () => document.body.classList.remove('booting');

// A failing "state": its text on the card with a way to try again.
function stateFailed(text) {
  unboot();
  clear($('#alt'));
  clear($('#form'));
  const go = $('#go');
  go.disabled = true;
  go.classList.add('hide');
  showError(text);
  $('#form').append(
    h('button', {
      id: 'retry', type: 'button', class: 'btn', on: { click: () => { go.classList.remove('hide'); boot(); } },
    }, ic('refresh-cw', 18), ` ${R.STATE_RETRY}`),
  );
  $('#retry').focus();
}

export async function boot() {
  let S;
  try {
    S = await api('state');
  } catch (e) {
    stateFailed(e.message);
    return;
  }
  ui.S = S;
  if (S.logged) {
    try {
      await enter();
    } finally {
      unboot();
    }
    return;
  }
  login.tab = S.saved || S.last?.user ? 'tgin' : 'tg1';
  renderTab();
  if (!S.saved) {
    unboot();
    focusFirst();
    return;
  }
  const name = $('#f_name');
  if (name) name.value = S.saved.user ?? '';
  const go = $('#go');
  go.disabled = true;
  go.textContent = R.autologinLabel(S.saved.user ?? '');
  try {
    await api('autologin');
    await enter();
    unboot();
  } catch (e) {
    unboot();
    go.disabled = false;
    go.textContent = R.BTN_LOGIN;
    showError(e.message);
    $('#f_pw')?.focus();
  }
}
