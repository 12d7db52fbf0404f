// Cards of large uploads under the message list, one per file, shown while their chat is open.
import { ic } from '../../../components/icon/icon.js';
import { $, h } from '../../../lib/dom.js';
import { sz } from '../../../lib/format.js';
import * as R from '../../../strings/ru.js';
import { C } from '../chat_state.js';
import { progressRing } from './media.js';
import { isPicture, isVideo, upPercent } from './tables.js';


function strip() {
  let el = $('#upq');
  if (!el) {
    el = h('div', { id: 'upq' });
    $('#msgs')?.after(el);
  }
  return el;
}

function thumb(file, url) {
  if (isVideo(file)) return h('video', { src: url, muted: true, playsinline: true, preload: 'metadata' });
  if (isPicture(file)) return h('img', { src: url, alt: '' });
  return h('span', { class: 'up-f' }, ic('file', 22));
}

export function upCard(file, chat) {
  const url = isVideo(file) || isPicture(file) ? URL.createObjectURL(file) : '';
  const media = thumb(file, url);
  if (media.tagName === 'VIDEO') media.muted = true;
  const rng = progressRing('up-ring', 48, 20, true);
  const line = h('span', { class: 'up-p mut', text: `0% · ${sz(file.size)}` });
  const fill = h('i');
  const card = h(
    'div',
    { class: 'upc' },
    h('div', { class: 'up-th' }, media, rng.svg),
    h('div', { class: 'up-b' }, h('b', { class: 'up-n', text: file.name || R.CM_FILE }), line, h('div', { class: 'up-bar' }, fill)),
  );
  strip().append(card);
  const seen = () => card.classList.toggle('hide', C.cur !== chat);
  seen();
  const timer = setInterval(seen, 500);
  const remove = (after) =>
    setTimeout(() => {
      clearInterval(timer);
      card.remove();
      if (url) URL.revokeObjectURL(url);
      const s = $('#upq');
      if (s && s.childElementCount === 0) s.remove();
    }, after);
  return {
    progress(p) {
      const { pct, text } = upPercent(p);
      line.textContent = pct >= 100 ? text : `${text} · ${sz(file.size)}`;
      fill.style.width = `${pct}%`;
      rng.set(pct / 100);
    },
    done() {
      card.classList.add('out');
      remove(250);
    },
    fail() {
      card.classList.add('bad');
      line.textContent = R.CM_NOT_SENT;
      remove(4000);
    },
  };
}
