// The file part of a bubble. Videos with a preview frame and plain files get no file link when
// drawn, so opening a chat fetches nothing of them; images only when auto-download is on.
import { h } from '../../../lib/dom.js';
import { dur, furl, sz } from '../../../lib/format.js';
import { ic } from '../../../components/icon/icon.js';
import { voiceHtml } from '../../../components/voice/voice.js';
import { PREF } from '../../../prefs/prefs.js';
import * as R from '../../../strings/ru.js';
import { C } from '../chat_state.js';
import { vnoteHtml } from '../composer/vnote.js';
import { cleanFileName, fileKind } from './rules.js';

// Ids of image cards the user asked to show in this page's life.
export const SHOWN = new Set();

const THUMB = /^data:image\/jpeg;base64,[A-Za-z0-9+/=]+$/;

export const autoImages = (chat = C.cur) => (String(chat ?? '').startsWith('#') ? PREF.autoGrp : PREF.autoDm) !== false;

const ratio = (f) => (Number(f.w) > 0 && Number(f.h) > 0 ? `aspect-ratio:${Number(f.w)}/${Number(f.h)}` : null);

function picture(m, cls, alt = '') {
  return h('img', { class: cls, src: furl(C.cur, m.id), alt, style: ratio(m.f), 'data-view': '' });
}

function videoPart(m) {
  const f = m.f;
  const size = sz(Number(f.s) || 0);
  if (typeof f.th === 'string' && f.th.length <= 24_000 && THUMB.test(f.th)) {
    const label = Number(f.d) > 0 ? `${dur(Number(f.d))} · ${size}` : size;
    return h('div', { class: 'fvid', 'data-video': '', style: ratio(f) },
      h('img', { class: 'fvid-th', src: f.th, alt: '' }),
      h('span', { class: 'fvid-play' }, ic('play', 22)),
      h('span', { class: 'fvid-l', text: label }));
  }
  const v = h('video', { class: 'fvid-v', src: `${furl(C.cur, m.id)}#t=0.1`, muted: '', loop: '', preload: 'metadata', playsinline: '' });
  v.muted = true;
  return h('div', { class: 'fvid', 'data-video': '', style: ratio(f) }, v, h('span', { class: 'fvid-l', text: size }));
}

export function fileHtml(m) {
  const f = m.f;
  if (!f) return null;
  const kind = fileKind(f);
  const name = cleanFileName(f.n) || R.CV_FILE;
  switch (kind) {
    case 'sticker':
      return picture(m, 'fstk', R.CV_STICKER);
    case 'gif':
      return h('div', { class: 'fgif' }, picture(m, 'fimg'), h('span', { class: 'fgif-l', text: R.CV_GIF }));
    case 'image':
      if (autoImages() || SHOWN.has(m.id)) return picture(m, 'fimg');
      return h('div', { class: 'fcard imgcard', 'data-show': '' },
        h('span', { class: 'fcard-ic' }, ic('camera', 22)),
        h('span', { class: 'fcard-t' }, h('b', { text: name }), h('small', { text: R.cvTapToShow(sz(Number(f.s) || 0)) })));
    case 'vnote':
      return vnoteHtml(furl(C.cur, m.id), Number(f.d) || 0);
    case 'audio':
      return voiceHtml(furl(C.cur, m.id), Number(f.d) || 0, Number(f.s) || 0);
    case 'video':
      return videoPart(m);
    default:
      return h('div', { class: 'fcard', 'data-dl': '' },
        h('span', { class: 'fcard-ic' }, ic('file', 22)),
        h('span', { class: 'fcard-t' }, h('b', { text: name }), h('small', { text: sz(Number(f.s) || 0) })));
  }
}
