// A page of the side menu's kind: the shared page frame with the side menu behind its back
// arrow.
import { page } from '../../components/page/page.js';
import { menuBack } from '../drawer/menu_back.js';

export function sidePage(title, body) {
  page(title, body, () => menuBack.open());
  return body;
}
