// Notification tones, synthesised with Web Audio: no sound file, no native audio. The one audio
// context is made on the first tone; a page may only start sound after a gesture, so the first
// click anywhere resumes it.
import { PREF } from '../../prefs/prefs.js';

// key → [shown name, notes as [frequency Hz, start s, length s]], in the order shown.
export const TONES = Object.freeze({
  drop: ['Капля', [[880, 0, 0.22]]],
  chime: ['Колокольчик', [[1175, 0, 0.18], [1568, 0.12, 0.3]]],
  pulse: ['Импульс', [[660, 0, 0.1], [660, 0.16, 0.1]]],
  soft: ['Мягкий', [[523, 0, 0.3], [659, 0.1, 0.3]]],
  note: ['Нота', [[784, 0, 0.12], [988, 0.1, 0.12], [1319, 0.2, 0.25]]],
});

const FLOOR = 0.0001;

// The notes a tone key plays: the key given, else the chosen tone, else "drop".
export function toneNotes(key, pref = PREF) {
  const k = key ?? pref.tone;
  return (Object.hasOwn(TONES, k) ? TONES[k] : TONES.drop)[1];
}

// The volume as 0..1, from `vol` (70 when absent).
export function toneVolume(pref = PREF) {
  const raw = Number(pref.vol ?? 70);
  return Math.min(100, Math.max(0, Number.isFinite(raw) ? raw : 70)) / 100;
}

export const tonePeak = (v) => Math.max(0.0002, 0.22 * v * v);

let context = null;
export const audioHooks = { makeContext: () => new (globalThis.AudioContext ?? globalThis.webkitAudioContext)() };

function audio() {
  context ??= audioHooks.makeContext();
  return context;
}

export function beep(key) {
  try {
    const v = toneVolume();
    if (v === 0) return;
    const ctx = audio();
    if (ctx.state === 'suspended') ctx.resume?.().catch(() => {});
    for (const [f, d, l] of toneNotes(key)) {
      const t0 = ctx.currentTime + d;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = 'sine';
      osc.frequency.value = f;
      gain.gain.setValueAtTime(FLOOR, t0);
      gain.gain.exponentialRampToValueAtTime(tonePeak(v), t0 + 0.02);
      gain.gain.exponentialRampToValueAtTime(FLOOR, t0 + l);
      osc.connect(gain).connect(ctx.destination);
      osc.start(t0);
      osc.stop(t0 + l + 0.02);
    }
  } catch {
    // a page without sound stays silent
  }
}

// The first click lets the page play sound: the context (made now if need be) is resumed.
export function installAudioUnlock(doc = document) {
  const unlock = () => {
    try {
      const ctx = audio();
      if (ctx.state !== 'running') ctx.resume?.().catch(() => {});
    } catch {
      // no audio here
    }
  };
  doc.addEventListener('click', unlock, { once: true, capture: true });
}

// For tests: forget the context so the next tone makes a new one.
export function resetAudio() {
  context = null;
}
