// Animated single emoji: a message made only of emoji shows each as a moving picture from the
// outside emoji image service. That service sees who loads which emoji, so it is off unless the
// user turned `animEmo` on and the build names the service (`TOLVA_EMOJI_IMAGE_ORIGIN`).
/* global __TOLVA_EMOJI_IMAGE_ORIGIN__ */
import { PREF } from '../../prefs/prefs.js';

export const EMOJI_IMAGE_ORIGIN =
  typeof __TOLVA_EMOJI_IMAGE_ORIGIN__ === 'string' ? __TOLVA_EMOJI_IMAGE_ORIGIN__ : '';

export const animEmoEnabled = (pref = PREF, origin = EMOJI_IMAGE_ORIGIN) => pref.animEmo === true && origin !== '';

const ZWJ = 0x200d;
const isSkinTone = (cp) => cp >= 0x1f3fb && cp <= 0x1f3ff;
const isRegional = (cp) => cp >= 0x1f1e6 && cp <= 0x1f1ff;

// The text's emoji as clusters of code points, variation selectors dropped.
export function emojiClusters(text) {
  const points = Array.from(String(text ?? ''), (c) => c.codePointAt(0)).filter((cp) => cp !== 0xfe0f);
  const clusters = [];
  let prev = null;
  for (const cp of points) {
    const cur = clusters.at(-1);
    const joins =
      cur &&
      (cp === ZWJ ||
        isSkinTone(cp) ||
        cp === 0x20e3 ||
        prev === ZWJ ||
        (isRegional(cp) && cur.length === 1 && isRegional(cur[0])));
    if (joins) cur.push(cp);
    else clusters.push([cp]);
    prev = cp;
  }
  return clusters;
}

const path = (codes) => `/s/e/notoemoji/latest/${codes}/512.webp`;

// The picture address of a cluster and, for a single code point below U+1F000, the plain form
// kept as the fallback of the "_fe0f" form tried first.
export function emojiImage(cluster, origin = EMOJI_IMAGE_ORIGIN) {
  const codes = cluster.map((cp) => cp.toString(16)).join('_');
  if (cluster.length === 1 && cluster[0] < 0x1f000) {
    return { src: origin + path(`${codes}_fe0f`), fallback: origin + path(codes) };
  }
  return { src: origin + path(codes), fallback: '' };
}

// The pictures of an emoji-only text, or the text itself when nothing is left.
export function animEmo(text) {
  const frag = document.createDocumentFragment();
  const clusters = emojiClusters(text);
  if (!clusters.length) {
    frag.append(document.createTextNode(String(text ?? '')));
    return frag;
  }
  for (const cluster of clusters) {
    const { src, fallback } = emojiImage(cluster);
    const img = document.createElement('img');
    img.className = 'aemo';
    img.loading = 'lazy';
    img.alt = '';
    img.dataset.e = String.fromCodePoint(...cluster);
    if (fallback) img.dataset.fb = fallback;
    img.src = src;
    frag.append(img);
  }
  return frag;
}

// A picture that failed: its fallback once, else the plain emoji.
export function aemoErr(img) {
  const fb = img.dataset.fb;
  if (fb) {
    delete img.dataset.fb;
    img.src = fb;
    return;
  }
  img.replaceWith(document.createTextNode(img.dataset.e ?? ''));
}

// Before a redraw of the message list: the loaded pictures of each row, by message id.
export function collectAnimEmoji(list) {
  const saved = new Map();
  for (const row of list.querySelectorAll('[data-id]')) {
    const imgs = [...row.querySelectorAll('img.aemo.ok')];
    if (imgs.length) saved.set(row.dataset.id, [...row.querySelectorAll('img.aemo')]);
  }
  return saved;
}

// After it: each loaded picture goes back in place of the new one at the same position of the
// same row when that shows the same emoji, so nothing flickers.
export function restoreAnimEmoji(list, saved) {
  for (const row of list.querySelectorAll('[data-id]')) {
    const old = saved.get(row.dataset.id);
    if (!old) continue;
    [...row.querySelectorAll('img.aemo')].forEach((img, i) => {
      const prev = old[i];
      if (prev && prev.classList.contains('ok') && prev.dataset.e === img.dataset.e) img.replaceWith(prev);
    });
  }
}
