// Calls are announced, not built: the header's and the profile's call buttons open this.
import { h } from '../../lib/dom.js';
import { modal } from '../../components/modal/modal.js';
import { ic } from '../../components/icon/icon.js';
import * as R from '../../strings/ru.js';

export function callSoon(_chat) {
  modal([
    h('div', { class: 'info-ic' }, ic('phone', 28)),
    h('h3', { text: R.CALLS_TITLE }),
    h('p', { class: 'mut', text: R.CALLS_TEXT }),
    h('button', { id: 'call_ok', class: 'btn', 'data-close': '', text: R.CALLS_OK }),
  ]);
}
