// The single modal window. Opening another replaces the content; whatever way a window ends
// (its buttons, Escape, the backdrop, a replacement), its `onClose` runs once, so a question it
// asked is always answered and a camera or a timer it started always stops.
import { $, h } from '../../lib/dom.js';
import * as R from '../../strings/ru.js';

let current = null;

const box = () => $('#modal');

export const modalOpen = () => Boolean(box()) && !box().classList.contains('hide');

function settle() {
  const was = current;
  current = null;
  if (window.__mstop) {
    const stop = window.__mstop;
    window.__mstop = null;
    try {
      stop();
    } catch {
      // A stop routine that fails has nothing left to stop.
    }
  }
  try {
    was?.onClose?.();
  } catch {
    // As above.
  }
}

// content: a node or a list of nodes. options: onClose(), backdrop (false: a click beside the
// window does nothing), wide, onEnter() (Enter in one of its fields).
export function modal(content, { onClose = null, backdrop = true, wide = false, onEnter = null } = {}) {
  settle();
  const root = box();
  const inner = h('div', { class: wide ? 'mdl wide' : 'mdl', role: 'dialog', 'aria-modal': 'true' }, content);
  root.replaceChildren(inner);
  current = { onClose, backdrop, onEnter };
  root.classList.remove('hide');
  const first = inner.querySelector('input:not([type=hidden]):not([type=file]), textarea, button');
  first?.focus();
  return inner;
}

export function closeModal() {
  settle();
  box()?.classList.add('hide');
}

export function ask(title, text, ok = R.ASK_OK, danger = false) {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (v) => {
      if (answered) return;
      answered = true;
      resolve(v);
    };
    const yes = h('button', { class: danger ? 'btn bad' : 'btn', text: ok, on: { click: () => { answer(true); closeModal(); } } });
    const no = h('button', { class: 'btn ghost', text: R.CANCEL, on: { click: () => { answer(false); closeModal(); } } });
    modal([h('h3', { text: title }), h('p', { class: 'mut', text }), h('div', { class: 'row-btns' }, yes, no)], {
      onClose: () => answer(false),
    });
    yes.focus();
  });
}

// The backdrop closes a window only for a click that began on it too; Escape closes any window;
// Enter in a field of a window runs its main action.
export function installModal(doc = document) {
  const root = box();
  let downOnBackdrop = false;
  root.addEventListener('mousedown', (e) => {
    downOnBackdrop = e.target === root;
  });
  root.addEventListener('click', (e) => {
    if (e.target === root && downOnBackdrop && current?.backdrop !== false) closeModal();
    downOnBackdrop = false;
  });
  doc.addEventListener('keydown', (e) => {
    if (!modalOpen()) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      closeModal();
    } else if (e.key === 'Enter' && current?.onEnter && e.target instanceof HTMLInputElement && root.contains(e.target)) {
      e.preventDefault();
      current.onEnter();
    }
  });
  doc.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (t?.closest('[data-close]')) closeModal();
  });
}
