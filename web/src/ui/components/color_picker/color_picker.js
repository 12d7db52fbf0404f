// The colour picker of the look settings: a click on a colour row opens a panel under it with a
// saturation-and-value square, a hue bar, preset tones and a hex field.
import { h } from '../../lib/dom.js';
import { hexDigits, hexToHsv, hsvToHex, tonesFor } from './hsv.js';

let openPanel = null;

function closePanel() {
  openPanel?.panel.remove();
  openPanel = null;
}

// Drags on el report the pointer's fractions inside it.
function dragOn(el, onFraction) {
  const at = (e) => {
    const r = el.getBoundingClientRect();
    const fx = r.width > 0 ? Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) : 0;
    const fy = r.height > 0 ? Math.min(1, Math.max(0, (e.clientY - r.top) / r.height)) : 0;
    onFraction(fx, fy);
  };
  el.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    el.setPointerCapture?.(e.pointerId);
    at(e);
    const move = (ev) => at(ev);
    const up = () => {
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', up);
      el.removeEventListener('pointercancel', up);
    };
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
    el.addEventListener('pointercancel', up);
  });
}

// row: holds the colour input, a swatch (`.cp-sw`) and a hex label (`.cp-hex`).
export function colorPicker(row) {
  const input = row.querySelector('input');
  if (!input) return;
  const swatch = row.querySelector('.cp-sw');
  const label = row.querySelector('.cp-hex');
  const paint = (hex) => {
    if (swatch) swatch.style.background = hex;
    if (label) label.textContent = hex.toUpperCase();
  };
  paint(input.value || '#000000');
  row.addEventListener('click', (e) => {
    if (openPanel?.panel.contains(e.target)) return;
    e.preventDefault();
    const mine = openPanel?.row === row;
    closePanel();
    if (!mine) open();
  });

  function open() {
    let hsv = hexToHsv(input.value) ?? { h: 0, s: 0, v: 0 };
    const knob = h('i', { class: 'cp-knob' });
    const square = h('div', { class: 'cp-sv' }, knob);
    const hueKnob = h('i', { class: 'cp-knob' });
    const bar = h('div', { class: 'cp-hue' }, hueKnob);
    const field = h('input', { class: 'cp-field', maxlength: '6', spellcheck: 'false', autocomplete: 'off' });
    const draw = () => {
      square.style.background = `linear-gradient(to top, #000, transparent), linear-gradient(to right, #fff, ${hsvToHex(hsv.h, 1, 1)})`;
      knob.style.left = `${hsv.s * 100}%`;
      knob.style.top = `${(1 - hsv.v) * 100}%`;
      hueKnob.style.left = `${(hsv.h / 360) * 100}%`;
    };
    const apply = (hex, fromField = false) => {
      input.value = hex;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      paint(hex);
      if (!fromField) field.value = hex.slice(1);
      draw();
    };
    const set = () => apply(hsvToHex(hsv.h, hsv.s, hsv.v));
    dragOn(square, (fx, fy) => {
      hsv = { ...hsv, s: fx, v: 1 - fy };
      set();
    });
    dragOn(bar, (fx) => {
      hsv = { ...hsv, h: fx * 360 };
      set();
    });
    const tones = tonesFor(input.id).map((hex) =>
      h('button', {
        type: 'button',
        class: 'cp-tone',
        style: `background:${hex}`,
        title: hex,
        on: {
          click: () => {
            hsv = hexToHsv(hex);
            apply(hex);
          },
        },
      }),
    );
    field.value = (hexToHsv(input.value) ? input.value.replace('#', '') : '').toLowerCase();
    field.addEventListener('input', () => {
      const digits = hexDigits(field.value);
      if (digits !== field.value) field.value = digits;
      if (digits.length === 6) {
        hsv = hexToHsv(digits);
        apply(`#${digits.toLowerCase()}`, true);
      }
    });
    const panel = h('div', { class: 'cp-panel' }, square, bar, h('div', { class: 'cp-tones' }, tones), h('label', { class: 'cp-hexf' }, '#', field));
    row.after(panel);
    openPanel = { row, panel };
    draw();
  }
}
