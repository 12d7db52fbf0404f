// Login of this device by a QR code shown here and approved on a device already logged in.
import { api } from '../../lib/api.js';
import { h } from '../../lib/dom.js';
import { ic } from '../../components/icon/icon.js';
import { closeModal, modal } from '../../components/modal/modal.js';
import { copy } from '../../components/toast/copy.js';
import { errLine, field, input, showErr } from '../../components/form/form.js';
import { ui } from '../../state.js';
import { enter } from '../chat/enter.js';
import { srvModal } from '../server/server.js';
import { MIN_PASSWORD, serverOf } from '../login/steps.js';
import * as R from '../../strings/ru.js';

export const QR_POLL_MS = 2000;
export const QR_LIFE_MS = 290_000;

let qrTimer = null;
let qrRun = 0;

export function qrStop() {
  qrRun++;
  if (qrTimer) clearTimeout(qrTimer);
  qrTimer = null;
}

const cancel = () => h('button', { id: 'qr_x', class: 'btn ghost', text: R.CANCEL, on: { click: () => closeModal() } });

function waitWindow(srv, pw, { code, link }) {
  const canvas = h('canvas', { id: 'qr_c', width: 260, height: 260 });
  try {
    window.QR?.draw(canvas, String(link), 260);
  } catch {
    // The link below still copies.
  }
  const status = h('div', { id: 'qr_st', class: 'mut', text: R.QR_WAITING });
  modal(
    [
      h('h3', { text: R.QR_SCAN_TITLE }),
      h('p', { class: 'mut', text: R.QR_SCAN_TEXT }),
      h('div', { class: 'qrbox' }, canvas),
      h('p', { class: 'qrcode', text: R.qrCheckCode(code) }),
      status,
      h('button', { id: 'qr_cp', class: 'btn ghost', text: R.QR_COPY, on: { click: () => copy(String(link)) } }),
      cancel(),
    ],
    { backdrop: false, onClose: qrStop },
  );
  poll(srv, pw, status);
}

// One poll at a time, every 2 s, until approval, a failure or the code's end of life.
function poll(srv, pw, status) {
  qrStop();
  const run = qrRun;
  const started = Date.now();
  const fail = (text) => {
    qrStop();
    status.textContent = text;
    status.className = 'bad';
  };
  const tick = async () => {
    if (run !== qrRun) return;
    if (Date.now() - started > QR_LIFE_MS) {
      fail(R.QR_EXPIRED);
      return;
    }
    try {
      const r = await api('qr_poll', { pw });
      if (run !== qrRun) return;
      if (r?.done) {
        qrStop();
        status.textContent = R.QR_CONFIRMED;
        await api('login', { mode: 'login', name: r.name, pw, host: srv.host, port: srv.port, fp: srv.fp, remember: true });
        closeModal();
        await enter();
        return;
      }
    } catch (e) {
      if (run === qrRun || status.isConnected) fail(e.message);
      return;
    }
    qrTimer = setTimeout(tick, QR_POLL_MS);
  };
  qrTimer = setTimeout(tick, QR_POLL_MS);
}

export function qrLogin() {
  const srv = serverOf(ui.S);
  if (!srv) {
    srvModal();
    return;
  }
  const pwField = input({ id: 'qr_pw', type: 'password', autocomplete: 'new-password', placeholder: R.PW_PLACEHOLDER });
  const err = errLine('qr_e');
  const goBtn = h('button', { id: 'qr_go', class: 'btn', text: R.QR_SHOW });
  const show = async () => {
    if (goBtn.disabled) return;
    const pw = pwField.value;
    if (pw.length < MIN_PASSWORD) {
      showErr(err, R.E_PW_SHORT);
      return;
    }
    goBtn.disabled = true;
    try {
      const r = await api('qr_new', { host: srv.host, port: srv.port, fp: srv.fp });
      waitWindow(srv, pw, r);
    } catch (e) {
      showErr(err, e.message);
      goBtn.disabled = false;
    }
  };
  goBtn.addEventListener('click', show);
  modal(
    [
      h('div', { class: 'mhead' }, ic('qr-code', 28)),
      h('h3', { text: R.QR_TITLE }),
      h('p', { class: 'mut', text: R.QR_TEXT }),
      field(R.QR_PW, pwField),
      err,
      goBtn,
      cancel(),
    ],
    { onClose: qrStop, onEnter: show },
  );
  pwField.focus();
}
