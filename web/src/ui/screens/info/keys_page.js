// The shortcut page: every shortcut with its keys drawn as key caps.
import { h } from '../../lib/dom.js';
import { KEYS } from '../../components/keys/keys.js';
import { sidePage } from './frame.js';
import * as R from '../../strings/ru.js';

const caps = (keys) => keys.split(' + ').flatMap((part, i) => [i ? '+' : null, h('kbd', { text: part })]);

export function openKeys() {
  sidePage(
    R.KEYS_TITLE,
    h(
      'div',
      { class: 'keys' },
      KEYS.map(([keys, text]) => h('div', { class: 'key-row' }, h('span', { text }), h('span', { class: 'key-caps' }, caps(keys)))),
    ),
  );
}
