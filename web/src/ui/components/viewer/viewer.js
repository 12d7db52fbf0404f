// The photo viewer: one picture of a list at a time, with zoom, panning and keys.
import { h } from '../../lib/dom.js';
import { ic } from '../icon/icon.js';
import * as R from '../../strings/ru.js';
import { openLayer, takeKeys } from './layer.js';
import { stepIndex, toggleScale, viewerStart, wheelScale } from './nav.js';
import { saveFile } from './save.js';

// What the open chat knows of a shown address: {name, chat, id} of its message, or null.
export const viewerHooks = { metaOf: () => null };

// url: the picture first shown; list: the addresses to page through; meta: per address of the
// list, {name, chat, id} of its message, for saving (else asked of `viewerHooks`).
export function openViewer(url, list, meta = []) {
  const { items, many } = viewerStart(url, list);
  let { index } = viewerStart(url, list);
  let scale = 1;
  let x = 0;
  let y = 0;
  let release = () => {};
  const layer = openLayer('vw', () => release());
  const { root } = layer;

  const img = h('img', { class: 'vw-img', alt: '', draggable: 'false' });
  const count = many ? h('span', { class: 'vw-count' }) : null;
  const save = h('a', { class: 'vw-ib', title: R.VW_DOWNLOAD, href: '#' }, ic('download', 20));
  const close = h('button', { type: 'button', class: 'vw-ib', title: R.VW_CLOSE, on: { click: layer.close } }, ic('x', 22));
  const place = () => {
    img.style.transform = `translate(${x}px, ${y}px) scale(${scale})`;
    img.classList.toggle('zoomed', scale > 1);
  };
  const metaOf = (i) => (meta[i] && typeof meta[i] === 'object' ? meta[i] : viewerHooks.metaOf(items[i]) ?? {});
  const show = () => {
    scale = 1;
    x = 0;
    y = 0;
    place();
    img.src = items[index];
    save.href = items[index];
    save.setAttribute('download', metaOf(index).name || 'photo');
    if (count) count.textContent = R.vwCount(index + 1, items.length);
  };
  const go = (delta) => {
    if (!many) return;
    index = stepIndex(index, delta, items.length);
    show();
  };
  save.addEventListener('click', (e) => {
    const { chat, id, name } = metaOf(index);
    if (!chat || !id) return;
    e.preventDefault();
    saveFile(items[index], name || 'photo', chat, id);
  });

  root.append(
    h('div', { class: 'vw-bar' }, count, save, close),
    h('div', { class: 'vw-stage' }, img),
    many ? h('button', { type: 'button', class: 'vw-arr vw-prev', title: R.VW_PREV, on: { click: () => go(-1) } }, ic('chevron-left', 28)) : null,
    many ? h('button', { type: 'button', class: 'vw-arr vw-next', title: R.VW_NEXT, on: { click: () => go(1) } }, ic('chevron-right', 28)) : null,
    h('div', { class: 'vw-hint', text: R.VW_HINT + (many ? R.VW_HINT_MANY : '') }),
  );
  root.addEventListener('click', (e) => {
    if (e.target === root || (e.target instanceof Element && e.target.classList.contains('vw-stage'))) layer.close();
  });
  root.addEventListener(
    'wheel',
    (e) => {
      if (e.ctrlKey || e.metaKey) return;
      e.preventDefault();
      scale = wheelScale(scale, e.deltaY);
      if (scale === 1) {
        x = 0;
        y = 0;
      }
      place();
    },
    { passive: false },
  );
  img.addEventListener('dblclick', () => {
    scale = toggleScale(scale, img.naturalWidth, img.clientWidth);
    if (scale === 1) {
      x = 0;
      y = 0;
    }
    place();
  });
  img.addEventListener('mousedown', (e) => {
    if (scale <= 1 || e.button !== 0) return;
    e.preventDefault();
    const start = { mx: e.clientX, my: e.clientY, x, y };
    const move = (ev) => {
      x = start.x + ev.clientX - start.mx;
      y = start.y + ev.clientY - start.my;
      place();
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  });
  release = takeKeys((e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopImmediatePropagation();
      layer.close();
    } else if (many && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) {
      e.preventDefault();
      e.stopImmediatePropagation();
      go(e.key === 'ArrowLeft' ? -1 : 1);
    }
  });
  show();
  return root;
}
