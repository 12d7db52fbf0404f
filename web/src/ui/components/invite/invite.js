// The invitation: the own chat link as a QR picture, the link and a text to send a friend.
import { h } from '../../lib/dom.js';
import { un } from '../../lib/text.js';
import { closeModal, modal } from '../modal/modal.js';
import { copy } from '../toast/copy.js';
import { toast } from '../toast/toast.js';
import { ui } from '../../state.js';
import * as R from '../../strings/ru.js';
import { downloadAs } from '../../lib/download.js';

export const QR_PX = 220;

export const inviteLink = (name) => R.CT_INV_LINK + encodeURIComponent(name);

const pngOf = (canvas) =>
  new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error(R.CT_INV_SAVE))), 'image/png');
  });

// Into the Downloads folder through the shell when it can show the file there, else a browser
// download.
async function saveQr(canvas, name) {
  let blob;
  try {
    blob = await pngOf(canvas);
  } catch (e) {
    toast(e.message, true);
    return;
  }
  const page = window.__ombrel;
  if (page?.canReveal === true && typeof page.saveReveal === 'function') {
    try {
      await page.saveReveal({ name, bytes: new Uint8Array(await blob.arrayBuffer()) });
      toast(R.VP_SAVED);
    } catch (e) {
      toast(e?.message || String(e), true);
    }
    return;
  }
  const url = URL.createObjectURL(blob);
  downloadAs(url, name);
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

export function openInvite() {
  const me = ui.ME;
  const link = inviteLink(me);
  const text = R.ctInvText(me);
  const canvas = h('canvas', { id: 'inv_qr', width: QR_PX, height: QR_PX });
  try {
    window.QR?.draw(canvas, link, QR_PX);
  } catch {
    // The link and the text below still copy.
  }
  const msg = h('textarea', { id: 'inv_text', class: 'inv-text', readonly: true, rows: 3 });
  msg.value = text;
  const btn = (id, label, run, cls = 'btn ghost') => h('button', { id, type: 'button', class: cls, text: label, on: { click: run } });
  const canShare = typeof navigator.share === 'function';
  modal(
    [
      h('h3', { text: R.CT_INV_TITLE }),
      h('p', { class: 'mut', text: R.CT_INV_SUB }),
      h('div', { class: 'qrbox' }, canvas),
      h('div', { class: 'inv-login' }, h('span', { class: 'mut', text: R.CT_INV_LOGIN }), h('b', { id: 'inv_login', text: `@${un(me)}` })),
      h('div', { class: 'row-btns' },
        btn('inv_save', R.CT_INV_SAVE, () => saveQr(canvas, R.ctInvFile(me))),
        btn('inv_link', R.CT_INV_COPY_LINK, () => copy(link))),
      h('label', { class: 'f' }, h('span', { class: 'cap', text: R.CT_INV_MSG }), msg),
      h('div', { class: 'row-btns' },
        btn('inv_copy', R.CT_INV_COPY_TEXT, () => copy(text), 'btn'),
        canShare ? btn('inv_share', R.CT_INV_SHARE, () => navigator.share({ text }).catch(() => {})) : null,
        btn('inv_close', R.CLOSE, closeModal)),
    ],
    { wide: true },
  );
}
