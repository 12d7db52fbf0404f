// The reply and edit bar above the input, and the input's height.
import { ic } from '../../../components/icon/icon.js';
import { previewOf } from '../../../components/notify/notify_text.js';
import { $, clear, h, show } from '../../../lib/dom.js';
import { dn } from '../../../lib/text.js';
import * as R from '../../../strings/ru.js';
import { C } from '../chat_state.js';
import { BAR_QUOTE, INPUT_MAX_PX } from './tables.js';

const cut = (text) => Array.from(String(text ?? '')).slice(0, BAR_QUOTE).join('');

// Clears the reply and the edit, empties the input and hides the bar.
export function dropBar() {
  C.reply = null;
  C.editing = null;
  const inp = $('#inp');
  if (inp) inp.value = '';
  autosize();
  renderBar();
}

export function renderBar() {
  const bar = $('#replybar');
  if (!bar) return;
  clear(bar);
  let icon;
  let title;
  let line;
  if (C.editing) {
    icon = 'pencil';
    title = R.CM_EDIT;
    line = C.editing.text;
  } else if (C.reply) {
    icon = 'reply';
    title = dn(C.reply.from ?? '');
    line = previewOf(C.reply);
  } else {
    show(bar, false);
    return;
  }
  bar.append(
    h('span', { class: 'rb-ic' }, ic(icon, 18)),
    h('div', { class: 'rb-t' }, h('b', { text: title }), h('span', { class: 'mut', text: cut(line) })),
    h('button', { type: 'button', class: 'rb-x', title: R.CLOSE, on: { click: dropBar } }, ic('x', 16)),
  );
  show(bar, true);
}

export function autosize() {
  const inp = $('#inp');
  if (!inp) return;
  inp.style.height = 'auto';
  inp.style.height = `${Math.min(INPUT_MAX_PX, inp.scrollHeight)}px`;
}

export function focusInput() {
  $('#inp')?.focus();
}
