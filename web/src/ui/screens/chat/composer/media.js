// Small pieces the composer's media parts share: a progress ring and a file read as base64.
const SVG = 'http://www.w3.org/2000/svg';

// A circle of radius r in a square of `box`, drawn as a dash that `set(fraction)` fills.
export function progressRing(cls, box, r, withTrack = false) {
  const len = 2 * Math.PI * r;
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('class', cls);
  svg.setAttribute('viewBox', `0 0 ${box} ${box}`);
  const circle = (name, offset) => {
    const c = document.createElementNS(SVG, 'circle');
    for (const [k, v] of [['cx', box / 2], ['cy', box / 2], ['r', r], ['stroke-dasharray', len], ['stroke-dashoffset', offset]]) {
      c.setAttribute(k, String(v));
    }
    if (name) c.setAttribute('class', name);
    svg.append(c);
    return c;
  };
  if (withTrack) circle('bg', 0);
  const fg = circle(withTrack ? 'fg' : '', len);
  return { svg, set: (f) => fg.setAttribute('stroke-dashoffset', String(len * (1 - Math.min(1, Math.max(0, f))))) };
}

// The bytes of a file or blob as standard base64, without the data-URL head.
export function base64Of(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}
