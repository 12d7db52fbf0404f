// The form pieces the login card and the windows share.
import { h } from '../../lib/dom.js';
import { ic } from '../icon/icon.js';
import * as R from '../../strings/ru.js';

// A labelled field: `label.f` holding its caption (and a muted note) and the input.
export function field(caption, input, note = null) {
  return h('label', { class: 'f' }, h('span', { class: 'cap' }, caption, note ? h('small', { class: 'mut', text: ` ${note}` }) : null), input);
}

export const input = (props) => h('input', { type: 'text', autocomplete: 'off', spellcheck: 'false', ...props });

export const checkbox = (id, caption, checked) =>
  h('label', { class: 'chk' }, h('input', { type: 'checkbox', id, checked }), caption);

// The note under every new password, with its "saved" tick.
export const pwNote = () =>
  h(
    'div',
    { class: 'pwnote' },
    h('b', {}, ic('key-round', 16), ` ${R.PWNOTE_HEAD}`),
    h('p', { class: 'mut', text: R.PWNOTE_TEXT }),
    checkbox('f_saved', R.PWNOTE_SAVED, false),
  );

export const more = (...children) => h('details', { class: 'more' }, h('summary', { text: R.MORE }), ...children);

export const errLine = (id) => h('div', { id, class: 'err hide', role: 'alert' });

export function showErr(el, text) {
  el.textContent = text || '';
  el.classList.toggle('hide', !text);
}
