// The video-note bubble: a muted looping square; a click plays it once from the start with sound.
import { ic } from '../../../components/icon/icon.js';
import { vStop } from '../../../components/voice/voice.js';
import { h } from '../../../lib/dom.js';
import { dur } from '../../../lib/format.js';
import { C } from '../chat_state.js';
import { progressRing } from './media.js';

const RING_R = 48;
const RING_LEN = 2 * Math.PI * RING_R;

export function vnoteHtml(url, duration) {
  const d = Number(duration) > 0 ? Number(duration) : 0;
  const video = h('video', { src: String(url), muted: true, loop: true, autoplay: true, playsinline: true, preload: 'metadata' });
  video.muted = true;
  const { svg } = progressRing('vn-ring', 100, RING_R);
  return h(
    'div',
    { class: 'vn', 'data-u': String(url), 'data-d': String(d) },
    video,
    svg,
    h('span', { class: 'vn-t', text: dur(d) }),
    h('span', { class: 'vn-s' }, ic('volume-x', 14)),
  );
}

const parts = (bubble) => ({
  video: bubble.querySelector('video'),
  ring: bubble.querySelector('.vn-ring circle'),
  label: bubble.querySelector('.vn-t'),
  mark: bubble.querySelector('.vn-s'),
});

// Back to the muted loop.
function rest(bubble) {
  const { video, ring, label, mark } = parts(bubble);
  bubble.classList.remove('on');
  if (video) {
    video.ontimeupdate = null;
    video.onended = null;
    video.muted = true;
    video.loop = true;
    if (bubble.isConnected) video.play().catch(() => {});
    else video.pause();
  }
  ring?.setAttribute('stroke-dashoffset', String(RING_LEN));
  if (label) label.textContent = dur(Number(bubble.dataset.d));
  mark?.replaceChildren(ic('volume-x', 14));
}

export function vnStop() {
  const was = C.VN;
  C.VN = null;
  if (was) rest(was);
}

function play(bubble) {
  vnStop();
  vStop();
  const { video, ring, label, mark } = parts(bubble);
  if (!video) return;
  C.VN = bubble;
  bubble.classList.add('on');
  mark?.replaceChildren(ic('volume-2', 14));
  const total = () => (Number.isFinite(video.duration) && video.duration > 0 ? video.duration : Number(bubble.dataset.d) || 1);
  video.ontimeupdate = () => {
    // A bubble redrawn away stops: nothing on screen could pause it any more.
    if (!bubble.isConnected) {
      video.pause();
      if (C.VN === bubble) C.VN = null;
      return;
    }
    const f = Math.min(1, video.currentTime / total());
    ring?.setAttribute('stroke-dashoffset', String(RING_LEN * (1 - f)));
    if (label) label.textContent = dur(Math.max(0, total() - video.currentTime));
  };
  video.onended = () => {
    if (C.VN === bubble) C.VN = null;
    rest(bubble);
  };
  video.loop = false;
  video.muted = false;
  video.currentTime = 0;
  video.play().catch(() => {
    if (C.VN === bubble) C.VN = null;
    rest(bubble);
  });
}

export function installVnotePlayer(doc = document) {
  doc.addEventListener('click', (e) => {
    const bubble = e.target instanceof Element ? e.target.closest('.vn') : null;
    if (!bubble) return;
    e.preventDefault();
    if (C.VN !== bubble) {
      play(bubble);
      return;
    }
    const { video } = parts(bubble);
    if (video.paused) video.play().catch(() => {});
    else video.pause();
  });
}
