// Inline icons of the Lucide set, drawn from the table made at build time.
import TABLE from 'virtual:icon-table';

const SVG = 'http://www.w3.org/2000/svg';

export function ic(name, size = 20) {
  const svg = document.createElementNS(SVG, 'svg');
  const attrs = {
    class: 'ic', width: size, height: size, viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor',
    'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true',
  };
  for (const [k, v] of Object.entries(attrs)) svg.setAttribute(k, String(v));
  for (const [tag, props] of Object.hasOwn(TABLE, name) ? TABLE[name] : []) {
    const el = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(props)) el.setAttribute(k, String(v));
    svg.append(el);
  }
  return svg;
}
