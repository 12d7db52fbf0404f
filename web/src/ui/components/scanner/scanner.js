// The QR scanner window (camera or a picture file) and the decoder road it shares with others.
import { api } from '../../lib/api.js';
import { h } from '../../lib/dom.js';
import { modal } from '../modal/modal.js';
import * as R from '../../strings/ru.js';

export const SCAN_EVERY_MS = 350;
export const SCAN_PAUSE_MS = 1500;
const MAX_SIDE = 900;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let detector;
function qrDetector() {
  if (detector === undefined) {
    try {
      detector = typeof window.BarcodeDetector === 'function' ? new window.BarcodeDetector({ formats: ['qr_code'] }) : null;
    } catch {
      detector = null;
    }
  }
  return detector;
}

// The text of a QR code in a video frame, a picture or a bitmap; '' when there is none.
export async function decodeSource(source) {
  const d = qrDetector();
  if (d) {
    try {
      const found = await d.detect(source);
      if (found.length) return String(found[0].rawValue ?? '');
      if (source instanceof HTMLVideoElement) return '';
    } catch {
      // On to the controller's decoder.
    }
  }
  const w = source.videoWidth || source.naturalWidth || source.width;
  const hgt = source.videoHeight || source.naturalHeight || source.height;
  if (!w || !hgt) return '';
  const scale = Math.min(1, MAX_SIDE / Math.max(w, hgt));
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(w * scale);
  canvas.height = Math.round(hgt * scale);
  canvas.getContext('2d').drawImage(source, 0, 0, canvas.width, canvas.height);
  const r = await api('decode_qr', { image: canvas.toDataURL('image/jpeg', 0.9) });
  return String(r?.text ?? '');
}

// onText(text) gives false to scan on; anything else ends the scan.
export function openScanner(title, hint, onText) {
  const video = h('video', { id: 'vid', muted: true, playsinline: true, autoplay: true });
  video.muted = true;
  const status = h('div', { id: 'sst', class: 'mut', text: R.SCAN_STARTING });
  const file = h('input', { id: 'qrfile', type: 'file', accept: 'image/*', class: 'hide' });
  let alive = true;
  let scanning = true;
  let stream = null;
  const stopCamera = () => {
    scanning = false;
    for (const t of stream?.getTracks() ?? []) t.stop();
    stream = null;
    video.srcObject = null;
  };
  const stop = () => {
    alive = false;
    stopCamera();
  };
  const hand = (text) => {
    const r = onText(text);
    if (r !== false) stopCamera();
    return r;
  };
  file.addEventListener('change', async () => {
    const chosen = file.files?.[0];
    file.value = '';
    if (!chosen) return;
    try {
      const bitmap = await createImageBitmap(chosen);
      const text = await decodeSource(bitmap);
      if (!alive) return;
      if (text) hand(text);
      else status.textContent = R.SCAN_NO_CODE;
    } catch (e) {
      if (alive) status.textContent = e.message;
    }
  });
  modal(
    [
      h('h3', { text: title }),
      h('p', { class: 'mut', text: hint }),
      h('div', { class: 'scanbox' }, video),
      status,
      h('button', { class: 'btn ghost', text: R.SCAN_PICTURE, on: { click: () => file.click() } }),
      file,
      h('button', { id: 'sclose', class: 'btn ghost', 'data-close': '', text: R.CLOSE }),
    ],
    { backdrop: false, onClose: stop },
  );
  window.__mstop = stop;
  startCamera();

  async function startCamera() {
    let got;
    try {
      got = await navigator.mediaDevices.getUserMedia({ video: { facingMode: 'environment' }, audio: false });
    } catch {
      if (alive) status.textContent = R.SCAN_NO_CAMERA;
      return;
    }
    if (!alive) {
      for (const t of got.getTracks()) t.stop();
      return;
    }
    stream = got;
    video.srcObject = got;
    video.play().catch(() => {});
    status.textContent = R.SCAN_AIM;
    while (alive && scanning) {
      await sleep(SCAN_EVERY_MS);
      if (!alive || !scanning || video.readyState < 2) continue;
      let text;
      try {
        text = await decodeSource(video);
      } catch (e) {
        if (alive) status.textContent = e.message;
        return;
      }
      if (!text || !alive) continue;
      if (hand(text) === false) await sleep(SCAN_PAUSE_MS);
    }
  }
}
