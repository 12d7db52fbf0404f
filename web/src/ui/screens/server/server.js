// The server settings window.
import { api } from '../../lib/api.js';
import { h } from '../../lib/dom.js';
import { closeModal, modal } from '../../components/modal/modal.js';
import { errLine, field, input, more, showErr } from '../../components/form/form.js';
import { toast } from '../../components/toast/toast.js';
import { hooks, ui } from '../../state.js';
import { parseJoin } from '../login/join.js';
import { cleanFingerprint } from '../login/steps.js';
import * as R from '../../strings/ru.js';

// onSaved(): runs after the new server is stored and the state read again. message: a text for
// the window's error line at once.
export function srvModal({ onSaved = null, message = '' } = {}) {
  const paste = h('textarea', { id: 'sv_t', rows: 3, placeholder: R.SRV_PASTE_PLACEHOLDER, spellcheck: 'false' });
  const host = input({ id: 'sv_h', value: '' });
  const port = input({ id: 'sv_p', value: '7777', inputmode: 'numeric' });
  const fp = input({ id: 'sv_f', class: 'mono', value: '' });
  const err = errLine('sv_e');
  const ok = h('button', { id: 'sv_ok', class: 'btn', text: R.SAVE });
  paste.addEventListener('input', () => {
    const join = parseJoin(paste.value);
    if (!join) return;
    if (join.host) host.value = join.host;
    if (join.port) port.value = join.port;
    if (join.fp) fp.value = join.fp;
  });
  let busy = false;
  const save = async () => {
    if (busy) return;
    const cleaned = cleanFingerprint(fp.value);
    if (cleaned === null) {
      showErr(err, R.E_FINGERPRINT);
      return;
    }
    busy = true;
    ok.disabled = true;
    showErr(err, '');
    try {
      await api('server_set', { host: host.value, port: port.value, fp: cleaned });
      ui.S = await api('state');
      closeModal();
      (onSaved ?? hooks.serverSaved)?.();
      toast(R.SRV_SAVED);
    } catch (e) {
      showErr(err, e.message);
    } finally {
      busy = false;
      ok.disabled = false;
    }
  };
  ok.addEventListener('click', save);
  modal(
    [
      h('h3', { text: R.SRV_TITLE }),
      h('p', { class: 'mut', text: R.SRV_TEXT }),
      field(R.SRV_PASTE, paste),
      h('div', { class: 'row2' }, field(R.F_HOST, host), field(R.F_PORT, port)),
      more(field(R.F_FP, fp)),
      err,
      ok,
      h('button', { class: 'btn ghost', 'data-close': '', text: R.CANCEL }),
    ],
    { onEnter: save },
  );
  paste.focus();
  if (message) showErr(err, message);
}
