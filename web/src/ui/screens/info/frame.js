// A page of the side menu's kind: the shared page frame with the side menu behind its back
// arrow. Where no frame draws the page, it stands in a plain wide window.
import { h } from '../../lib/dom.js';
import { modal } from '../../components/modal/modal.js';
import { page } from '../../components/page/page.js';
import { menuBack } from '../drawer/menu_back.js';

export function sidePage(title, body) {
  page(title, body, () => menuBack.open());
  if (!body.isConnected) modal([title ? h('h3', { text: title }) : null, body], { wide: true });
  return body;
}
