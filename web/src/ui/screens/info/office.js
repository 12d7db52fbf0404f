// The office page: what works for a team without internet, and what comes later.
import { h } from '../../lib/dom.js';
import { modal } from '../../components/modal/modal.js';
import { ic } from '../../components/icon/icon.js';
import * as account from '../account/account.js';
import { sidePage } from './frame.js';
import * as R from '../../strings/ru.js';

function ownServer() {
  const [before, bold, after] = R.SRV_OWN_TEXT;
  modal([
    h('h3', { text: R.SRV_OWN_TITLE }),
    h('p', { class: 'mut' }, before, h('b', { text: bold }), after),
    h('button', { class: 'btn', 'data-close': '', text: R.SRV_OWN_OK }),
  ]);
}

// The network mode and offline pages belong to the account screens, which may not offer them yet.
/* eslint-disable import/namespace -- looked up when clicked; absent, the card does nothing */
const ACTIONS = new Map([
  ['net', () => account.openNetMode?.()],
  ['off', () => account.openOffline?.()],
/* eslint-enable import/namespace */
  ['srv', ownServer],
]);

function card({ id, icon, title, text }) {
  const run = ACTIONS.get(id);
  const body = [h('span', { class: 'of-ic' }, ic(icon, 22)), h('span', { class: 'of-t' }, h('b', { text: title }), h('small', { class: 'mut', text }))];
  if (!run) return h('div', { class: 'of-card soon', 'data-card': 'soon' }, body, h('span', { class: 'of-soon', text: R.SOON }));
  return h('button', { type: 'button', class: 'of-card', 'data-card': id, on: { click: run } }, body, ic('chevron-right', 18));
}

export function openOffice() {
  sidePage(
    R.OFFICE_TITLE,
    h(
      'div',
      { class: 'office' },
      h('div', { class: 'of-head' }, ic('briefcase', 34), h('h3', { text: R.OFFICE_TITLE }), h('p', { class: 'mut', text: R.OFFICE_SUB })),
      R.OFFICE_CARDS.map(card),
    ),
  );
}
