// Reading a QR code from a picture: loaded only when the first picture is scanned, since the
// decoder is large and most sessions never need it.
import jsQR from 'jsqr';

// Wider photographs are scaled down: the decoder's time grows with the pixels, not the code.
export const DECODE_WIDTH_MAX = 1600;

export function decodeSize(naturalWidth, naturalHeight) {
  const width = Math.min(naturalWidth, DECODE_WIDTH_MAX);
  return { width, height: Math.round((naturalHeight * width) / naturalWidth) };
}

// Dark on light and light on dark: a code shown on a dark screen is inverted.
export function decodePixels(rgba, width, height) {
  const found = jsQR(rgba, width, height, { inversionAttempts: 'attemptBoth' });
  return found ? found.data : '';
}

export async function decodeQr(dataUrl) {
  const picture = new Image();
  picture.src = dataUrl;
  await picture.decode();
  const { width, height } = decodeSize(picture.naturalWidth, picture.naturalHeight);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d', { willReadFrequently: true });
  g.drawImage(picture, 0, 0, width, height);
  return decodePixels(g.getImageData(0, 0, width, height).data, width, height);
}
