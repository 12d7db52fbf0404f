// The photo viewer's arithmetic: where it starts, how it steps and how far it zooms.
export const SCALE_STEP = 1.15;
export const SCALE_MIN = 1;
export const SCALE_MAX = 8;

// The list shown (the given one when not empty, else the url alone) and where it starts.
export function viewerStart(url, list) {
  const items = Array.isArray(list) && list.length > 0 ? list : [url];
  const index = Math.max(0, items.indexOf(url));
  return { items, index, many: items.length > 1 };
}

// One step back (-1) or on (+1), wrapping around; with one picture nothing moves.
export const stepIndex = (index, delta, n) => (n > 1 ? (((index + delta) % n) + n) % n : index);

// The scale after one wheel notch: up enlarges.
export const wheelScale = (scale, deltaY) =>
  Math.min(SCALE_MAX, Math.max(SCALE_MIN, deltaY < 0 ? scale * SCALE_STEP : scale / SCALE_STEP));

// A double click: back to 1 when zoomed, else the picture's natural size over its shown size.
export function toggleScale(scale, natural, shown) {
  if (scale > 1) return 1;
  const ratio = natural / shown;
  if (!Number.isFinite(ratio) || ratio <= 0) return 2;
  return Math.max(1, ratio);
}
