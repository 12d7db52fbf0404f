// The small context menu every menu of the interface uses. An item is
// [label, action, danger, icon, hasSubMenu].
import { h } from '../../lib/dom.js';
import { ic } from '../icon/icon.js';
import { ZF } from '../../prefs/prefs.js';
import { menuPlace } from './place.js';

export const closeMenus = () => {
  for (const el of document.querySelectorAll('.ctx')) el.remove();
};

export function ctxMenu(x, y, items) {
  closeMenus();
  const menu = h('div', { class: 'ctx', role: 'menu' });
  for (const [label, action, danger, icon, sub] of items) {
    const item = h(
      'div',
      { class: danger ? 'wi bad' : 'wi', role: 'menuitem' },
      icon ? ic(icon, 17) : null,
      h('span', { class: 'wl', text: label }),
      sub ? ic('chevron-right', 17) : null,
    );
    item.addEventListener('click', (e) => {
      e.stopPropagation();
      menu.remove();
      action?.();
    });
    menu.append(item);
  }
  const { left, top } = menuPlace(x, y, items.length, { width: window.innerWidth, height: window.innerHeight, zoom: ZF() });
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
  document.body.append(menu);
  // Armed a tick later, so the click or right click that opened the menu does not close it.
  setTimeout(() => {
    document.addEventListener('click', () => menu.remove(), { once: true });
  }, 0);
  return menu;
}
