// Colour arithmetic of the picker: hue 0–360, saturation and value 0–1, "#rrggbb".
export const BG_TONES = ['#0d0507', '#090203', '#0b0b0d', '#06090a', '#08070b', '#0a0c12', '#101418', '#140a06'];
export const TONES = ['#6e1324', '#9b1240', '#c0485c', '#d4a017', '#f5a524', '#10b981', '#22b8cf', '#4ea4f5', '#8b5cf6', '#e879a6'];

// The preset tones of an input: the chat background has dark ones of its own.
export const tonesFor = (inputId) => (inputId === 'c_bg' ? BG_TONES : TONES);

const clamp01 = (x) => Math.min(1, Math.max(0, Number(x) || 0));

export function hsvToHex(hue, s, v) {
  const hh = ((((Number(hue) || 0) % 360) + 360) % 360) / 60;
  const sat = clamp01(s);
  const val = clamp01(v);
  const c = val * sat;
  const x = c * (1 - Math.abs((hh % 2) - 1));
  const [r, g, b] = [[c, x, 0], [x, c, 0], [0, c, x], [0, x, c], [x, 0, c], [c, 0, x]][Math.floor(hh) % 6];
  const m = val - c;
  return `#${[r, g, b].map((t) => Math.round((t + m) * 255).toString(16).padStart(2, '0')).join('')}`;
}

// {h, s, v} of "#rrggbb" (or "rrggbb"); null for anything else.
export function hexToHsv(hex) {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(hex ?? '').trim());
  if (!m) return null;
  const n = parseInt(m[1], 16);
  const [r, g, b] = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map((t) => t / 255);
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let hue = 0;
  if (d > 0) {
    if (max === r) hue = 60 * (((g - b) / d + 6) % 6);
    else if (max === g) hue = 60 * ((b - r) / d + 2);
    else hue = 60 * ((r - g) / d + 4);
  }
  return { h: hue, s: max === 0 ? 0 : d / max, v: max };
}

// What the hex field keeps of typed text: hex digits only, at most 6.
export const hexDigits = (text) => String(text ?? '').replace(/[^0-9a-f]/gi, '').slice(0, 6);
