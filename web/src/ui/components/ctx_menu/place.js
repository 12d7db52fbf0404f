// Where a context menu stands: inside the window, in the page's zoomed pixels.
export const MENU_W = 210;
export const MENU_ITEM_H = 44;

// Pointer and window size are divided by the zoom factor; `count` items of MENU_ITEM_H each.
export function menuPlace(x, y, count, { width, height, zoom = 1 }) {
  const z = zoom > 0 ? zoom : 1;
  const left = Math.min(x / z, width / z - MENU_W);
  const top = Math.max(8, Math.min(y / z, height / z - MENU_ITEM_H * count - 20));
  return { left, top };
}
