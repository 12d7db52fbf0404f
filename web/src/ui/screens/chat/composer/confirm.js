// The send confirmation for files, and where files come from: the chooser, a drop on the chat
// area and a paste into the input.
import { ic } from '../../../components/icon/icon.js';
import { closeModal, modal } from '../../../components/modal/modal.js';
import { $, clear, h, show } from '../../../lib/dom.js';
import { sz } from '../../../lib/format.js';
import * as R from '../../../strings/ru.js';
import { C } from '../chat_state.js';
import { sendFile } from './send.js';
import { CAPTION_MAX, confirmTitle, isMedia, isPicture, isVideo, sendPlan } from './tables.js';

const URL_KEEP_MS = 60_000;

export function confirmSend(list) {
  const files = [...(list ?? [])].filter((f) => f && f.size > 0);
  if (files.length === 0 || !C.cur) return;
  const urls = new Map();
  const urlOf = (f) => {
    if (!urls.has(f)) urls.set(f, URL.createObjectURL(f));
    return urls.get(f);
  };
  const title = h('h3');
  const grid = h('div', { class: 'cs-list' });
  const asFile = h('input', { type: 'checkbox' });
  const asFileRow = h('label', { class: 'cs-as' }, asFile, h('span', { text: R.CM_AS_FILE }), h('small', { class: 'mut', text: R.CM_AS_FILE_NOTE }));
  const caption = h('textarea', { class: 'cs-cap', rows: 1, maxlength: CAPTION_MAX, placeholder: R.CM_CAPTION });
  let open = true;

  const remove = (f) => {
    files.splice(files.indexOf(f), 1);
    if (files.length === 0) closeModal();
    else draw();
  };
  const item = (f) => {
    const x = h('button', { type: 'button', class: 'cs-x', title: R.CM_REMOVE, on: { click: () => remove(f) } }, ic('x', 14));
    if (!asFile.checked && isPicture(f)) return h('div', { class: 'cs-th' }, h('img', { src: urlOf(f), alt: '' }), x);
    if (!asFile.checked && isVideo(f)) {
      const v = h('video', { src: urlOf(f), muted: true, playsinline: true, preload: 'metadata' });
      v.muted = true;
      return h('div', { class: 'cs-th' }, v, h('span', { class: 'cs-play' }, ic('play', 18)), x);
    }
    const icon = String(f.type).startsWith('audio/') ? 'audio-lines' : 'file';
    return h('div', { class: 'cs-row' }, ic(icon, 20), h('div', { class: 'cs-n' }, h('b', { text: f.name || R.CM_FILE }), h('span', { class: 'mut', text: sz(f.size) })), x);
  };
  function draw() {
    title.textContent = confirmTitle(files, asFile.checked);
    show(asFileRow, files.some(isMedia));
    clear(grid).append(...files.map(item));
  }
  const chat = C.cur;
  const go = () => {
    const plan = sendPlan(files, asFile.checked, caption.value);
    closeModal();
    (async () => {
      for (const { file, caption: text } of plan) await sendFile(file, {}, text, chat);
    })();
  };
  asFile.addEventListener('change', draw);
  caption.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      go();
    }
  });
  modal(
    [
      title,
      grid,
      asFileRow,
      caption,
      h(
        'div',
        { class: 'row-btns' },
        h('button', { type: 'button', class: 'btn ghost', text: R.CM_ADD, on: { click: () => $('#fileIn')?.click() } }),
        h('button', { type: 'button', class: 'btn ghost', text: R.CANCEL, on: { click: closeModal } }),
        h('button', { type: 'button', class: 'btn', text: R.CM_SEND, on: { click: go } }),
      ),
    ],
    {
      wide: true,
      onClose: () => {
        open = false;
        C.SENDQ = null;
        setTimeout(() => {
          for (const u of urls.values()) URL.revokeObjectURL(u);
        }, URL_KEEP_MS);
      },
    },
  );
  C.SENDQ = {
    add(more) {
      if (!open) return;
      files.push(...[...(more ?? [])].filter((f) => f && f.size > 0));
      draw();
    },
  };
  draw();
  setTimeout(() => caption.focus(), 50);
}

// Into the open dialog when there is one, else a new one.
export function takeFiles(list) {
  const files = [...(list ?? [])];
  if (files.length === 0) return;
  if (C.SENDQ) C.SENDQ.add(files);
  else confirmSend(files);
}

const hasFiles = (e) => [...(e.dataTransfer?.types ?? [])].includes('Files');

export function installFileSources() {
  const chooser = $('#fileIn');
  $('#bAtt')?.addEventListener('click', () => chooser?.click());
  chooser?.addEventListener('change', () => {
    const files = [...chooser.files];
    chooser.value = '';
    takeFiles(files);
  });
  const area = $('main.chat') ?? $('#msgs')?.parentElement;
  if (area) {
    let depth = 0;
    area.addEventListener('dragenter', (e) => {
      if (!hasFiles(e)) return;
      depth++;
      area.classList.add('dragging');
    });
    area.addEventListener('dragover', (e) => {
      if (hasFiles(e)) e.preventDefault();
    });
    area.addEventListener('dragleave', () => {
      depth = Math.max(0, depth - 1);
      if (depth === 0) area.classList.remove('dragging');
    });
    area.addEventListener('drop', (e) => {
      depth = 0;
      area.classList.remove('dragging');
      if (!hasFiles(e)) return;
      e.preventDefault();
      takeFiles(e.dataTransfer.files);
    });
  }
  $('#inp')?.addEventListener('paste', (e) => {
    const files = [...(e.clipboardData?.files ?? [])];
    if (files.length === 0) return;
    e.preventDefault();
    confirmSend(files);
  });
}
