// Small formatters shared by the screens.
const two = (n) => String(n).padStart(2, '0');

export function fmt(ts) {
  const d = new Date(ts * 1000);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function day(ts) {
  return new Date(ts * 1000).toLocaleDateString('ru-RU', { day: 'numeric', month: 'long' });
}

export function sz(bytes) {
  if (bytes > 1_048_576) return `${(bytes / 1_048_576).toFixed(1)} МБ`;
  return `${Math.max(1, Math.round(bytes / 1024))} КБ`;
}

export function dur(seconds) {
  const s = Math.round(seconds);
  return `${Math.floor(s / 60)}:${two(s % 60)}`;
}

export const maxf = () => 4_294_967_296;

export const furl = (chat, id) => window.__kf?.file?.(chat, id) ?? '';
