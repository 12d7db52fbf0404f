// Quiet hours: from `qFrom` to `qTo` (local time, possibly over midnight) nothing notifies.
import { PREF } from './prefs.js';

// Minutes after midnight of "HH:MM"; parts that are not numbers count as 0.
export function minutesOf(text) {
  const [h, m] = String(text ?? '').split(':');
  const part = (v) => {
    const n = parseInt(v, 10);
    return Number.isFinite(n) ? n : 0;
  };
  return part(h) * 60 + part(m);
}

export function quietNow(pref = PREF, now = new Date()) {
  if (pref.qOn !== true) return false;
  const from = minutesOf(pref.qFrom ?? '23:00');
  const to = minutesOf(pref.qTo ?? '07:00');
  const t = now.getHours() * 60 + now.getMinutes();
  if (from === to) return false;
  return from < to ? from <= t && t < to : t >= from || t < to;
}
