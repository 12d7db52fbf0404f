// A browser download of an address under a file name, through a link that is never shown.
import { h } from './dom.js';

export function downloadAs(href, name) {
  const a = h('a', { href, download: name, class: 'hide' });
  document.body.append(a);
  a.click();
  a.remove();
}
