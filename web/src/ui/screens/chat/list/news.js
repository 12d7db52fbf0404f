// The news page: how news of the program will look, nothing more yet.
import { h } from '../../../lib/dom.js';
import { ic } from '../../../components/icon/icon.js';
import { page } from '../../../components/page/page.js';
import { ui } from '../../../state.js';
import * as R from '../../../strings/ru.js';

export function openNews() {
  const body = h('div', { class: 'news' },
    h('div', { class: 'news-head' }, ic('bell', 28), h('h3', { text: R.NEWS_HEAD }), h('p', { class: 'mut', text: R.NEWS_TEXT }),
      h('span', { class: 'soon', text: R.NEWS_SOON })),
    h('div', { class: 'pv-s', text: R.NEWS_SAMPLE }),
    h('div', { class: 'news-card' }, h('div', { class: 'nc-head' }, h('b', { text: 'Tolva' }), h('span', { class: 'mut', text: String(ui.S?.version ?? '') })),
      h('ul', {}, R.NEWS_ITEMS.map((t) => h('li', { text: t })))));
  return page(R.NEWS_TITLE, body);
}
