// The preview of a video sent as a file: one frame as a small JPEG, its size and length.
import { frameSize, seekPoint, THUMB_MAX } from './tables.js';

const LOAD_MS = 6000;
const SEEK_MS = 1500;

function once(target, events, ms) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => done(reject, new Error('timeout')), ms);
    const handlers = [];
    function done(fn, v) {
      clearTimeout(timer);
      for (const [ev, h] of handlers) target.removeEventListener(ev, h);
      fn(v);
    }
    for (const [ev, ok] of events) {
      const h = () => done(ok ? resolve : reject, ok ? undefined : new Error(ev));
      handlers.push([ev, h]);
      target.addEventListener(ev, h);
    }
  });
}

// {th, d, w, h}; {} when the video cannot be read, and the file goes without a preview.
export async function videoMeta(file) {
  const url = URL.createObjectURL(file);
  const v = document.createElement('video');
  v.muted = true;
  v.preload = 'auto';
  v.playsInline = true;
  try {
    const loaded = once(v, [['loadeddata', true], ['error', false]], LOAD_MS);
    v.src = url;
    await loaded;
    const seeked = once(v, [['seeked', true]], SEEK_MS).catch(() => {});
    v.currentTime = seekPoint(v.duration);
    await seeked;
    const { w, h } = frameSize(v.videoWidth, v.videoHeight);
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    canvas.getContext('2d').drawImage(v, 0, 0, w, h);
    let q = 0.7;
    let th = canvas.toDataURL('image/jpeg', q);
    while (th.length > 22_000 && q > 0.25) {
      q -= 0.1;
      th = canvas.toDataURL('image/jpeg', q);
    }
    const out = { d: Number.isFinite(v.duration) ? Math.round(v.duration) : 0, w: v.videoWidth || w, h: v.videoHeight || h };
    if (th.startsWith('data:image/jpeg') && th.length <= THUMB_MAX) out.th = th;
    return out;
  } catch {
    return {};
  } finally {
    v.removeAttribute('src');
    v.load();
    URL.revokeObjectURL(url);
  }
}
