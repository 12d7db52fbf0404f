// Downloads of message files: the confirmation with its warning on risky names, saving through
// the shell or the browser, and copying a shown picture.
import { h } from '../../../lib/dom.js';
import { sz } from '../../../lib/format.js';
import { LS } from '../../../lib/storage.js';
import { dn } from '../../../lib/text.js';
import { ic } from '../../../components/icon/icon.js';
import { closeModal, modal } from '../../../components/modal/modal.js';
import { toast } from '../../../components/toast/toast.js';
import { ui } from '../../../state.js';
import * as R from '../../../strings/ru.js';
import { C } from '../chat_state.js';
import { cleanFileName, extOf, isRisky, smallArchive } from './rules.js';
import { downloadAs } from '../../../lib/download.js';

export const msgOfRow = (row) => {
  const id = row?.dataset?.id;
  return id ? (C.hist.find((m) => m.id === id) ?? null) : null;
};

// true when the file may be fetched: asked once per file unless it is the user's own.
export function dlConfirm(row) {
  const m = msgOfRow(row);
  if (!m?.f) return Promise.resolve(true);
  if (m.from === ui.ME && !m.fw) return Promise.resolve(true);
  if (LS(`dl:${C.cur}:${m.id}`) !== null) return Promise.resolve(true);
  const name = cleanFileName(m.f.n) || R.CV_FILE;
  const risky = isRisky(m.f.n);
  return new Promise((resolve) => {
    let done = false;
    const answer = (v) => {
      if (done) return;
      done = true;
      resolve(v);
      closeModal();
    };
    const warn = risky
      ? h('p', { class: 'dl-warn' }, R.CV_DL_RISK_A, h('b', { text: `.${extOf(m.f.n)}` }), R.CV_DL_RISK_B)
      : h('p', { class: 'mut', text: R.CV_DL_SAFE });
    modal([
      h('div', { class: risky ? 'dl-ic risky' : 'dl-ic' }, ic(risky ? 'shield' : 'download', 30)),
      h('h3', { text: R.CV_DL_TITLE }),
      h('div', { class: 'dl-name', text: name }),
      h('div', { class: 'mut', text: R.cvDlFrom(sz(Number(m.f.s) || 0), dn(m.fw || m.from)) }),
      warn,
      risky && smallArchive(m.f.n, m.f.s) ? h('p', { class: 'dl-warn', text: R.CV_DL_SMALL }) : null,
      h('div', { class: 'row-btns' },
        h('button', { type: 'button', class: 'btn ghost', 'data-dl-no': '', text: R.CANCEL, on: { click: () => answer(false) } }),
        h('button', { type: 'button', class: risky ? 'btn bad' : 'btn', 'data-dl-go': '', text: risky ? R.CV_DL_ANYWAY : R.CV_DL_GO, on: { click: () => answer(true) } })),
    ], { onClose: () => answer(false) });
  });
}

// A browser download of an object URL under the file's cleaned name.
export function saveUrl(url, name) {
  downloadAs(url, cleanFileName(name) || R.CV_FILE);
}

const busy = new Set();

// The file of a message row, after the confirmation: into the downloads folder inside the shell,
// else a browser download.
export async function downloadRow(row) {
  const m = msgOfRow(row);
  if (!m?.f || busy.has(m.id)) return;
  if (!(await dlConfirm(row))) return;
  busy.add(m.id);
  try {
    const page = window.__ombrel;
    if (page?.canReveal === true) {
      const r = await page.saveReveal(C.cur, m.id);
      if (!r?.again) toast(R.CV_SAVED_DL);
    } else {
      const url = await window.__kf.fileUrl(C.cur, m.id);
      if (!url || url === 'data:,') throw new Error(R.CV_DL_FAILED);
      saveUrl(url, m.f.n);
    }
  } catch (e) {
    toast(e.message || R.CV_DL_FAILED, true);
  } finally {
    busy.delete(m.id);
  }
}

export async function copyImg(img) {
  try {
    if (!img.complete || !img.naturalWidth) {
      await new Promise((resolve, reject) => {
        img.addEventListener('load', resolve, { once: true });
        img.addEventListener('error', reject, { once: true });
      });
    }
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    canvas.getContext('2d').drawImage(img, 0, 0);
    const blob = await new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('png'))), 'image/png'));
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
    toast(R.CV_IMG_COPIED);
  } catch {
    toast(R.CV_IMG_COPY_FAILED, true);
  }
}
