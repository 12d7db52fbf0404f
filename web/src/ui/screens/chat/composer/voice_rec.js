// Voice messages: recording from the microphone and the confirmation before sending.
import { ic } from '../../../components/icon/icon.js';
import { closeModal, modal } from '../../../components/modal/modal.js';
import { toast } from '../../../components/toast/toast.js';
import { vStop } from '../../../components/voice/voice.js';
import { $, h } from '../../../lib/dom.js';
import { dur } from '../../../lib/format.js';
import * as R from '../../../strings/ru.js';
import { C } from '../chat_state.js';
import { sendFile } from './send.js';
import { pickType, VOICE_MIN_S, VOICE_TYPES, voiceFile } from './tables.js';

const canRecord = () => Boolean(navigator.mediaDevices?.getUserMedia) && typeof window.MediaRecorder === 'function';
const supported = (type) => window.MediaRecorder.isTypeSupported?.(type) === true;

function micButton(recording) {
  const b = $('#bMic');
  if (!b) return;
  b.classList.toggle('rec', recording);
  b.replaceChildren(ic(recording ? 'square' : 'mic', 20));
}

export async function toggleVoice() {
  if (C.rec) {
    C.rec.stop();
    return;
  }
  if (!canRecord()) {
    toast(R.CM_NO_VOICE, true);
    return;
  }
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch {
    toast(R.CM_NO_MIC, true);
    return;
  }
  const type = pickType(VOICE_TYPES, supported);
  let rec;
  try {
    rec = new MediaRecorder(stream, type ? { mimeType: type } : undefined);
  } catch {
    for (const t of stream.getTracks()) t.stop();
    toast(R.CM_NO_VOICE, true);
    return;
  }
  const parts = [];
  const t0 = performance.now();
  rec.ondataavailable = (e) => {
    if (e.data?.size > 0) parts.push(e.data);
  };
  rec.onstop = () => {
    for (const t of stream.getTracks()) t.stop();
    C.rec = null;
    micButton(false);
    const secs = (performance.now() - t0) / 1000;
    if (secs < VOICE_MIN_S || parts.length === 0) return;
    const { name, type: real } = voiceFile(rec.mimeType || parts[0].type || type);
    confirmVoice(new File(parts, name, { type: real }), Math.max(1, Math.round(secs)));
  };
  C.rec = rec;
  rec.start();
  micButton(true);
}

export function confirmVoice(file, seconds) {
  const chat = C.cur;
  const url = URL.createObjectURL(file);
  const audio = new Audio(url);
  const btn = h('button', { type: 'button', class: 'cv-p' }, ic('play', 18));
  const fill = h('i');
  const left = h('span', { class: 'cv-t mut', text: dur(seconds) });
  const length = () => (Number.isFinite(audio.duration) && audio.duration > 0 ? audio.duration : seconds);
  const tick = () => {
    fill.style.width = `${Math.min(100, (audio.currentTime / length()) * 100)}%`;
    left.textContent = dur(Math.max(0, length() - audio.currentTime));
  };
  const icon = () => btn.replaceChildren(ic(audio.paused ? 'play' : 'pause', 18));
  btn.addEventListener('click', () => {
    if (audio.paused) {
      vStop();
      Promise.resolve(audio.play()).catch(() => {}).finally(icon);
    } else audio.pause();
    icon();
  });
  audio.addEventListener('timeupdate', tick);
  audio.addEventListener('loadedmetadata', tick);
  audio.addEventListener('ended', icon);
  audio.addEventListener('pause', icon);
  const sendBtn = h('button', {
    type: 'button',
    class: 'btn',
    text: R.CM_SEND,
    on: {
      click: () => {
        audio.pause();
        closeModal();
        sendFile(file, { dur: seconds }, '', chat);
      },
    },
  });
  modal(
    [
      h('h3', { text: R.CM_VOICE_ASK }),
      h('div', { class: 'cv' }, btn, h('div', { class: 'cv-bar' }, fill), left),
      h('div', { class: 'row-btns' }, h('button', { type: 'button', class: 'btn ghost', text: R.CM_DELETE, on: { click: closeModal } }), sendBtn),
    ],
    {
      onClose: () => {
        audio.pause();
        setTimeout(() => URL.revokeObjectURL(url), 2000);
      },
    },
  );
  setTimeout(() => sendBtn.focus(), 50);
}
