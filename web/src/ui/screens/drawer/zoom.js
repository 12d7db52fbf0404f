// Page zoom: the preference moves in steps within its limits; Ctrl with the wheel or with
// "=", "+", "-", "0" changes it from anywhere on the page.
import { toast } from '../../components/toast/toast.js';
import { PREF, ZOOM_MAX, ZOOM_MIN, savePref } from '../../prefs/prefs.js';
import { zoomToast } from '../../strings/ru.js';

export const ZOOM_STEP = 5;

// step 0 resets to 100.
export function nextZoom(current, step) {
  if (step === 0) return 100;
  const base = typeof current === 'number' && Number.isFinite(current) ? current : 100;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, base + step));
}

// The step a key press asks for, or null.
export function zoomKeyStep(e) {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  if (e.key === '=' || e.key === '+') return ZOOM_STEP;
  if (e.key === '-' || e.key === '_') return -ZOOM_STEP;
  if (e.key === '0') return 0;
  return null;
}

// One notch of the wheel with Ctrl held: up makes the page larger.
export function zoomWheelStep(e) {
  if (!(e.ctrlKey || e.metaKey) || !e.deltaY) return null;
  return e.deltaY < 0 ? ZOOM_STEP : -ZOOM_STEP;
}

export function zoomBy(step) {
  PREF.zoom = nextZoom(PREF.zoom, step);
  savePref();
  toast(zoomToast(PREF.zoom));
  return PREF.zoom;
}

export function installZoom(win = window) {
  win.addEventListener(
    'keydown',
    (e) => {
      const step = zoomKeyStep(e);
      if (step === null) return;
      // Taken here alone: one press, one step.
      e.preventDefault();
      e.stopPropagation();
      zoomBy(step);
    },
    true,
  );
  win.addEventListener(
    'wheel',
    (e) => {
      const step = zoomWheelStep(e);
      if (step === null) return;
      e.preventDefault();
      zoomBy(step);
    },
    { passive: false },
  );
}
