// The page frame of the settings pages: one wide plain window with a head row, and the row
// helpers those pages are built from.
import { h } from '../../lib/dom.js';
import { ic } from '../icon/icon.js';
import { closeModal, modal } from '../modal/modal.js';
import * as R from '../../strings/ru.js';
import { cardOf, pickedValue } from './cards.js';

// The window's body element, to fill or to replace. Going back leaves this page first.
export function page(title, body, back) {
  const head = h(
    'div',
    { class: 'pv-head' },
    back
      ? h('button', { type: 'button', class: 'pv-ib pv-back', title: R.PG_BACK, on: { click: () => { closeModal(); back(); } } }, ic('arrow-left', 20))
      : h('span', { class: 'pv-sp' }),
    h('b', { class: 'pv-title', text: title }),
    h('button', { type: 'button', class: 'pv-ib pv-close', title: R.CLOSE, on: { click: closeModal } }, ic('x', 20)),
  );
  const box = h('div', { class: 'pv-body' }, body);
  const win = modal([head, box], { wide: true });
  win.classList.add('plain', 'pv');
  return box;
}

export const sec = (text) => h('div', { class: 'pv-s', text });
export const note = (text) => h('div', { class: 'pv-n', text });

// A row button: icon, label, an optional value on the right, chevron.
export function rowBtn(icon, label, value, onClick) {
  return h(
    'button',
    { type: 'button', class: 'pv-row', on: { click: onClick } },
    icon ? h('span', { class: 'pv-ic' }, ic(icon, 18)) : null,
    h('span', { class: 'pv-l', text: label }),
    value !== undefined && value !== null && value !== '' ? h('span', { class: 'pv-v', text: String(value) }) : null,
    h('span', { class: 'pv-ch' }, ic('chevron-right', 16)),
  );
}

// A switch row; the check box carries the id.
export function sw(id, label, on, icon) {
  return h(
    'label',
    { class: 'pv-row pv-sw' },
    icon ? h('span', { class: 'pv-ic' }, ic(icon, 18)) : null,
    h('span', { class: 'pv-l', text: label }),
    h('input', { type: 'checkbox', id, checked: Boolean(on) }),
    h('span', { class: 'pv-tg' }),
  );
}

// Each section heading opens a card of the elements after it, up to the next heading; an element
// marked solo ends the card and stays outside.
export function cardify(root) {
  const els = [...root.children];
  const into = cardOf(els.map((el) => (el.classList.contains('pv-s') ? 'head' : el.classList.contains('pv-solo') ? 'solo' : '')));
  const cards = [];
  els.forEach((el, i) => {
    if (el.classList.contains('pv-s')) {
      const card = h('div', { class: 'pv-card' });
      el.after(card);
      cards.push(card);
    } else if (into[i] >= 0) {
      cards[into[i]].append(el);
    }
  });
  return root;
}

// A choice page of radio rows from [value, label] pairs.
export function pick(title, options, current, onPick, back) {
  const name = `pk${Math.random().toString(36).slice(2)}`;
  const list = (Array.isArray(options) ? options : []).map(([value, label]) => {
    const input = h('input', { type: 'radio', name, value: String(value), checked: String(value) === String(current) });
    input.addEventListener('change', () => onPick(pickedValue(options, input.value)));
    return h('label', { class: 'pv-row pv-radio' }, input, h('span', { class: 'pv-l', text: String(label) }));
  });
  return page(title, h('div', { class: 'pv-card' }, list), back);
}
