// How a person is drawn: avatar, name and the badges after it. Until the profile looks land
// (frames, name styles, statuses), a person is the profile picture or an initial on a colour
// of their own.
import { h } from '../lib/dom.js';
import { PROF, dn } from '../lib/text.js';

// Only a picture of these kinds, inline, becomes a background.
const PICTURE = /^data:image\/(?:png|jpeg|webp|gif);base64,[A-Za-z0-9+/=]+$/;

const TONES = ['#7c5cff', '#e0557a', '#2fa7a0', '#d98a2b', '#4e8cf0', '#9b59b6', '#3aa55d', '#c0485c'];

export function avColor(name) {
  let n = 0;
  for (const c of String(name ?? '')) n = (n * 31 + c.codePointAt(0)) >>> 0;
  return TONES[n % TONES.length];
}

export const pictureOk = (v) => typeof v === 'string' && v.length < 4_000_000 && PICTURE.test(v);

export function avatar(name, size = 40) {
  const el = h('span', { class: 'av', style: `width:${size}px;height:${size}px;font-size:${Math.round(size * 0.42)}px` });
  const pic = PROF.get(name)?.avatar;
  if (pictureOk(pic)) {
    el.style.backgroundImage = `url("${pic}")`;
    el.classList.add('av-pic');
  } else {
    el.style.background = avColor(name);
    el.textContent = Array.from(dn(name).trim())[0]?.toUpperCase() || '?';
  }
  return el;
}

// The display name as a node; `nameColor` is a sender line's colour.
export const nameNode = (name) => h('span', { class: 'nm' }, dn(name));
export const nameColor = (name) => avColor(name);
export const badges = () => [];
export const frameCls = () => [];
