// The own wallpaper photo: decoded, its longer side brought down to 1600 px (never enlarged),
// kept as a JPEG data URL small enough for local storage.
export const WALL_MAX = 1600;
export const WALL_QUALITY = 0.8;

// The drawn size for a picture of w × h.
export function fitSize(w, h, max = WALL_MAX) {
  const long = Math.max(w, h);
  if (!(long > 0)) throw new Error('empty picture');
  const k = Math.min(1, max / long);
  return { w: Math.max(1, Math.round(w * k)), h: Math.max(1, Math.round(h * k)) };
}

// Rejects when the file is not a picture the engine can decode.
export async function shrinkWallpaper(file) {
  const url = URL.createObjectURL(file);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    const { w, h } = fitSize(img.naturalWidth, img.naturalHeight);
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    canvas.getContext('2d').drawImage(img, 0, 0, w, h);
    return canvas.toDataURL('image/jpeg', WALL_QUALITY);
  } finally {
    URL.revokeObjectURL(url);
  }
}
