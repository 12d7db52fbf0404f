// The video note: a square take from the camera, drawn through a filter, up to a minute long.
import { closeModal, modal } from '../../../components/modal/modal.js';
import { toast } from '../../../components/toast/toast.js';
import { h } from '../../../lib/dom.js';
import { dur } from '../../../lib/format.js';
import * as R from '../../../strings/ru.js';
import { C } from '../chat_state.js';
import { progressRing } from './media.js';
import { sendFile } from './send.js';
import { pickType, VFX, VNOTE_MAX_S, VNOTE_MIN_S, VNOTE_TYPES, vnoteFile } from './tables.js';

const SIDE = 480;

// WebKitGTK's canvas draws no `filter`; there the take goes unfiltered and no choice is offered.
export const canFilter = () => typeof CanvasRenderingContext2D !== 'undefined' && 'filter' in CanvasRenderingContext2D.prototype;

function overlay(ctx, key) {
  if (key === 'neon') {
    const acc = getComputedStyle(document.documentElement).getPropertyValue('--acc').trim() || '#a31d44';
    const g = ctx.createLinearGradient(0, 0, SIDE, SIDE);
    g.addColorStop(0, acc);
    g.addColorStop(1, '#3a7bff');
    ctx.globalCompositeOperation = 'soft-light';
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, SIDE, SIDE);
    ctx.globalCompositeOperation = 'source-over';
  } else if (key === 'film') {
    const g = ctx.createRadialGradient(SIDE / 2, SIDE / 2, 150, SIDE / 2, SIDE / 2, 340);
    g.addColorStop(0, 'rgba(0,0,0,0)');
    g.addColorStop(1, 'rgba(0,0,0,.55)');
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, SIDE, SIDE);
  }
}

export async function openCapsule() {
  if (!C.cur) {
    toast(R.CM_OPEN_CHAT, true);
    return;
  }
  if (!navigator.mediaDevices?.getUserMedia || typeof window.MediaRecorder !== 'function') {
    toast(R.CM_NO_VIDEO, true);
    return;
  }
  let cam;
  try {
    cam = await navigator.mediaDevices.getUserMedia({
      video: { width: { ideal: 720 }, height: { ideal: 720 }, facingMode: 'user' },
      audio: true,
    });
  } catch {
    toast(R.CM_NO_CAM, true);
    return;
  }
  const chat = C.cur;
  const filters = canFilter();
  const canvas = h('canvas', { width: SIDE, height: SIDE, class: 'cap-cv' });
  const ctx = canvas.getContext('2d');
  const src = h('video', { playsinline: true, class: 'hide' });
  src.muted = true;
  src.srcObject = cam;
  src.play().catch(() => {});
  const back = h('video', { playsinline: true, loop: true, class: 'cap-cv hide' });
  const ring = progressRing('cap-ring', 100, 46);
  const time = h('span', { class: 'cap-t', text: '0:00' });
  let fx = 'none';
  let rec = null;
  let take = null;
  let secs = 0;
  let raf = 0;
  let timer = 0;
  let closed = false;

  const fxRow = h('div', { class: 'cap-fx' });
  const drawFx = () => {
    fxRow.replaceChildren(
      ...VFX.map(([key, label]) =>
        h('button', {
          type: 'button',
          class: key === fx ? 'chip sel' : 'chip',
          'data-fx': key,
          text: label,
          disabled: Boolean(rec),
          on: {
            click: () => {
              if (rec) return;
              fx = key;
              drawFx();
            },
          },
        }),
      ),
    );
  };
  const frame = () => {
    if (closed) return;
    const vw = src.videoWidth;
    const vh = src.videoHeight;
    if (vw > 0 && vh > 0) {
      const s = Math.min(vw, vh);
      ctx.save();
      ctx.translate(SIDE, 0);
      ctx.scale(-1, 1);
      if (filters) ctx.filter = VFX.find(([k]) => k === fx)[2];
      ctx.drawImage(src, (vw - s) / 2, (vh - s) / 2, s, s, 0, 0, SIDE, SIDE);
      ctx.restore();
      if (filters) overlay(ctx, fx);
    }
    raf = requestAnimationFrame(frame);
  };
  const resetTake = () => {
    if (take) URL.revokeObjectURL(take.url);
    take = null;
    back.pause();
    back.removeAttribute('src');
    back.classList.add('hide');
    canvas.classList.remove('hide');
    sendBtn.disabled = true;
    ring.set(0);
    time.textContent = '0:00';
  };
  const stopRec = () => {
    if (rec && rec.state !== 'inactive') rec.stop();
  };
  const record = () => {
    if (rec) {
      stopRec();
      return;
    }
    resetTake();
    const type = pickType(VNOTE_TYPES, (t) => MediaRecorder.isTypeSupported?.(t) === true);
    const stream = canvas.captureStream(30);
    for (const t of cam.getAudioTracks()) stream.addTrack(t);
    const opts = type ? { mimeType: type, videoBitsPerSecond: 1_400_000 } : { videoBitsPerSecond: 1_400_000 };
    let r;
    try {
      r = new MediaRecorder(stream, opts);
    } catch {
      toast(R.CM_NO_VIDEO, true);
      return;
    }
    const parts = [];
    const t0 = performance.now();
    r.ondataavailable = (e) => {
      if (e.data?.size > 0) parts.push(e.data);
    };
    r.onstop = () => {
      clearInterval(timer);
      for (const t of stream.getVideoTracks()) t.stop();
      rec = null;
      recBtn.classList.remove('on');
      drawFx();
      if (closed) return;
      secs = (performance.now() - t0) / 1000;
      if (secs < VNOTE_MIN_S || parts.length === 0) {
        ring.set(0);
        time.textContent = '0:00';
        return;
      }
      const out = vnoteFile(r.mimeType || parts[0].type || type);
      const blob = new Blob(parts, { type: out.type });
      take = { blob, url: URL.createObjectURL(blob), ...out };
      back.src = take.url;
      back.classList.remove('hide');
      canvas.classList.add('hide');
      back.play().catch(() => {});
      time.textContent = dur(secs);
      sendBtn.disabled = false;
    };
    rec = r;
    recBtn.classList.add('on');
    drawFx();
    r.start(250);
    timer = setInterval(() => {
      const s = (performance.now() - t0) / 1000;
      ring.set(Math.min(1, s / VNOTE_MAX_S));
      time.textContent = dur(Math.min(s, VNOTE_MAX_S));
      if (s >= VNOTE_MAX_S) stopRec();
    }, 100);
  };
  const recBtn = h('button', { type: 'button', class: 'cap-rec', title: R.CM_RECORD, on: { click: record } });
  const sendBtn = h('button', {
    type: 'button',
    class: 'btn',
    text: R.CM_SEND,
    disabled: true,
    on: {
      click: () => {
        if (!take) return;
        const file = new File([take.blob], take.name, { type: take.type });
        const seconds = Math.max(1, Math.round(secs));
        closeModal();
        sendFile(file, { dur: seconds, vm: 1 }, '', chat);
      },
    },
  });
  drawFx();
  modal(
    [
      h('h3', { text: R.CM_CAPSULE }),
      h('p', { class: 'mut', text: R.CM_CAPSULE_TEXT }),
      h('div', { class: 'cap-box' }, canvas, back, ring.svg, time),
      src,
      filters ? fxRow : null,
      h('div', { class: 'row-btns cap-btns' }, h('button', { type: 'button', class: 'btn ghost', text: R.CANCEL, on: { click: closeModal } }), recBtn, sendBtn),
    ],
    {
      backdrop: false,
      onClose: () => {
        closed = true;
        cancelAnimationFrame(raf);
        clearInterval(timer);
        stopRec();
        for (const t of cam.getTracks()) t.stop();
        back.pause();
        if (take) setTimeout(() => URL.revokeObjectURL(take.url), 2000);
      },
    },
  );
  raf = requestAnimationFrame(frame);
}
