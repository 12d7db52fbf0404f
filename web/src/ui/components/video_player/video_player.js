// The video player: controls, speeds, volume, full screen, keys and the download progress of a
// file that is still being fetched.
import { h } from '../../lib/dom.js';
import { LS } from '../../lib/storage.js';
import { ic } from '../icon/icon.js';
import { openLayer, takeKeys } from '../viewer/layer.js';
import { saveFile } from '../viewer/save.js';
import * as R from '../../strings/ru.js';
import { C } from '../../screens/chat/chat_state.js';
import { CONTROLS_MS, SEEK_S, VOL_KEY, bufferedPart, clock, lazyKey, nextRate, progressLine, storedVolume } from './rates.js';

const DL_EVENT = 'ombrel-dl';

// url: the video (a lazy file link while still fetching); name: its file name; messageId with
// chat (the open one unless given): the message, for saving through the shell.
export function openVideo(url, name, messageId, chat = C.cur) {
  const cleanups = [];
  const layer = openLayer('vp', () => {
    video.pause();
    for (const stop of cleanups.splice(0)) stop();
  });
  const { root } = layer;
  const video = h('video', { class: 'vp-video', playsinline: true, preload: 'auto' });
  const loadText = h('span', { class: 'vp-lt', text: R.VP_LOADING });
  const retry = h('button', { type: 'button', class: 'btn hide', text: R.VP_RETRY });
  const loading = h('div', { class: 'vp-load' }, h('span', { class: 'vp-spin' }), loadText, retry);
  const buffering = h('div', { class: 'vp-buf hide' }, h('span', { class: 'vp-spin' }));
  const big = h('button', { type: 'button', class: 'vp-big' }, ic('play', 40));
  const playBtn = h('button', { type: 'button', class: 'vp-b', title: R.VP_PLAY }, ic('play', 20));
  const time = h('span', { class: 'vp-time', text: `${clock(0)} / ${clock(0)}` });
  const bufBar = h('i', { class: 'vp-buffered' });
  const playedBar = h('i', { class: 'vp-played' });
  const seek = h('div', { class: 'vp-seek' }, bufBar, playedBar);
  const speed = h('button', { type: 'button', class: 'vp-b vp-speed', title: R.VP_SPEED, text: '1×' });
  const muteBtn = h('button', { type: 'button', class: 'vp-b', title: R.VP_MUTE }, ic('volume-2', 20));
  const volume = h('input', { type: 'range', class: 'vp-vol', min: '0', max: '1', step: '0.05' });
  const full = h('button', { type: 'button', class: 'vp-b', title: R.VP_FULL }, ic('maximize', 20));
  const save = h('button', { type: 'button', class: 'vw-ib', title: R.VP_SAVE }, ic('download', 20));
  const close = h('button', { type: 'button', class: 'vw-ib', title: R.VW_CLOSE, on: { click: layer.close } }, ic('x', 22));
  const box = h(
    'div',
    { class: 'vp-box' },
    video,
    loading,
    buffering,
    big,
    h('div', { class: 'vp-top' }, save, close),
    h('div', { class: 'vp-ctl' }, playBtn, time, seek, speed, muteBtn, volume, full),
  );
  root.append(box);

  const setIcon = (btn, name) => btn.replaceChildren(ic(name, 20));
  const toggle = () => (video.paused ? video.play().catch(() => {}) : video.pause());
  const isFull = () => document.fullscreenElement === box;
  const toggleFull = () => (isFull() ? document.exitFullscreen() : box.requestFullscreen?.())?.catch?.(() => {});
  const move = (s) => {
    if (Number.isFinite(video.duration)) video.currentTime = Math.min(video.duration, Math.max(0, video.currentTime + s));
  };
  const setMute = (on) => {
    video.muted = on;
    setIcon(muteBtn, on ? 'volume-x' : 'volume-2');
  };

  // Progress of a file still being fetched.
  const key = lazyKey(url);
  if (key) {
    loadText.textContent = R.vpLoading(0);
    const onProgress = (e) => {
      if (e.detail?.key !== key || !loading.isConnected || !loading.classList.contains('on')) return;
      const { text, failed } = progressLine(e.detail);
      loadText.textContent = text;
      retry.classList.toggle('hide', !failed);
      loading.classList.toggle('failed', failed);
    };
    window.addEventListener(DL_EVENT, onProgress);
    cleanups.push(() => window.removeEventListener(DL_EVENT, onProgress));
    retry.addEventListener('click', () => {
      retry.classList.add('hide');
      loading.classList.remove('failed');
      loadText.textContent = R.vpLoading(0);
      Promise.resolve(window.__kf?.retry?.(key)).catch(() => {});
    });
  }
  loading.classList.add('on');

  // A file that arrived but cannot be played says so instead of loading for ever.
  video.addEventListener('error', () => {
    if (!video.getAttribute('src') || video.getAttribute('src').includes('#kf=')) return;
    loading.classList.add('on', 'failed');
    loadText.textContent = R.vpFailed(R.VP_UNPLAYABLE);
    retry.classList.add('hide');
  });
  let started = false;
  video.addEventListener('canplay', () => {
    loading.classList.remove('on');
    if (!started) {
      started = true;
      video.play().catch(() => {});
    }
  });
  video.addEventListener('waiting', () => buffering.classList.remove('hide'));
  video.addEventListener('playing', () => buffering.classList.add('hide'));
  video.addEventListener('play', () => {
    setIcon(playBtn, 'pause');
    big.classList.add('hide');
  });
  video.addEventListener('pause', () => {
    setIcon(playBtn, 'play');
    big.classList.remove('hide');
    box.classList.add('ctl-on');
  });
  const tick = () => {
    const d = video.duration;
    time.textContent = `${clock(video.currentTime)} / ${clock(d)}`;
    playedBar.style.width = `${d > 0 ? Math.min(1, video.currentTime / d) * 100 : 0}%`;
    bufBar.style.width = `${bufferedPart(video.buffered, d) * 100}%`;
  };
  for (const ev of ['timeupdate', 'durationchange', 'progress', 'loadedmetadata']) video.addEventListener(ev, tick);

  video.addEventListener('click', toggle);
  big.addEventListener('click', toggle);
  playBtn.addEventListener('click', toggle);
  speed.addEventListener('click', () => {
    video.playbackRate = nextRate(video.playbackRate);
    speed.textContent = `${video.playbackRate}×`;
  });
  muteBtn.addEventListener('click', () => setMute(!video.muted));
  volume.value = String(storedVolume(LS(VOL_KEY)));
  video.volume = Number(volume.value);
  volume.addEventListener('input', () => {
    video.volume = Number(volume.value);
    setMute(false);
    LS(VOL_KEY, volume.value);
  });
  full.addEventListener('click', toggleFull);
  seek.addEventListener('mousedown', (e) => {
    const at = (ev) => {
      const r = seek.getBoundingClientRect();
      const f = r.width > 0 ? Math.min(1, Math.max(0, (ev.clientX - r.left) / r.width)) : 0;
      if (Number.isFinite(video.duration)) video.currentTime = f * video.duration;
    };
    at(e);
    const up = () => {
      window.removeEventListener('mousemove', at);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', at);
    window.addEventListener('mouseup', up);
  });
  // Controls stay while paused; while playing, for a moment after the mouse moves.
  let hideTimer = 0;
  box.classList.add('ctl-on');
  box.addEventListener('mousemove', () => {
    box.classList.add('ctl-on');
    clearTimeout(hideTimer);
    hideTimer = setTimeout(() => {
      if (!video.paused) box.classList.remove('ctl-on');
    }, CONTROLS_MS);
  });
  cleanups.push(() => clearTimeout(hideTimer));
  save.addEventListener('click', () => saveFile(video.currentSrc || url, name || R.VP_NAME, chat, messageId));
  root.addEventListener('click', (e) => {
    if (e.target === root) layer.close();
  });
  cleanups.push(
    takeKeys((e) => {
      const k = String(e.key ?? '').toLowerCase();
      const take = () => {
        e.preventDefault();
        e.stopImmediatePropagation();
      };
      if (k === 'escape') {
        take();
        if (isFull()) document.exitFullscreen().catch(() => {});
        else layer.close();
      } else if (k === ' ' || k === 'k') {
        take();
        toggle();
      } else if (k === 'arrowright' || k === 'arrowleft') {
        take();
        move(k === 'arrowright' ? SEEK_S : -SEEK_S);
      } else if (k === 'm' || k === 'ь') {
        take();
        setMute(!video.muted);
      } else if (k === 'f' || k === 'а') {
        take();
        toggleFull();
      }
    }),
  );
  cleanups.push(() => {
    if (isFull()) document.exitFullscreen().catch(() => {});
  });
  video.src = url;
  return root;
}
