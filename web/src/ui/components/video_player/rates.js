// The video player's arithmetic and texts that need no page.
import { vpFailed, vpLoading, vpRetrying } from '../../strings/ru.js';

export const RATES = [1, 1.25, 1.5, 2, 0.5];
export const VOL_KEY = 'kvpVol';
export const SEEK_S = 5;
export const CONTROLS_MS = 2200;

// The next speed after the current one, wrapping; an unknown speed starts over.
export const nextRate = (rate) => RATES[(RATES.indexOf(rate) + 1) % RATES.length];

// "m:ss" of whole seconds, rounded down.
export function clock(seconds) {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The stored volume: "0" to "1" in steps of 0.05, else 1.
export function storedVolume(text) {
  if (text === null || text === undefined || String(text).trim() === '') return 1;
  const v = Number(text);
  if (!Number.isFinite(v)) return 1;
  return Math.round(Math.min(1, Math.max(0, v)) * 20) / 20;
}

// The key of a lazy file link, or ''.
export const lazyKey = (url) => /#kf=([A-Za-z0-9_-]+)/.exec(String(url ?? ''))?.[1] ?? '';

// The loading line for one progress event's detail: {text, failed}.
export function progressLine(detail) {
  if (detail && detail.err !== undefined) return { text: vpFailed(String(detail.err)), failed: true };
  if (detail && detail.retry !== undefined) return { text: vpRetrying(detail.retry), failed: false };
  const p = Number(detail?.p);
  return { text: vpLoading(Math.round((Number.isFinite(p) ? Math.min(1, Math.max(0, p)) : 0) * 100)), failed: false };
}

// The end of the last buffered range over the duration, 0 to 1.
export function bufferedPart(ranges, duration) {
  if (!ranges?.length || !(duration > 0)) return 0;
  return Math.min(1, ranges.end(ranges.length - 1) / duration);
}
