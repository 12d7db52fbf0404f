// The controls both settings pages are made of. Each names the preference it edits in
// `data-pref` (choices also their value in `data-v`) and saves it the moment it changes.
import { h } from '../../lib/dom.js';
import { ic } from '../../components/icon/icon.js';
import { sw } from '../../components/page/page.js';
import { PREF, savePref } from '../../prefs/prefs.js';

// A switch for a field that is on unless false (or off unless true, with offByDefault).
export function prefSwitch(field, label, sub, after, { offByDefault = false } = {}) {
  const on = offByDefault ? PREF[field] === true : PREF[field] !== false;
  const row = sw(`ps_${field}`, label, on);
  const input = row.querySelector('input');
  input.dataset.pref = field;
  if (sub) row.querySelector('.pv-l').append(h('small', { class: 'sp-sub', text: sub }));
  input.addEventListener('change', () => {
    PREF[field] = input.checked;
    savePref();
    after?.(input.checked);
  });
  return row;
}

// A row of buttons, one per [value, label, icon?]; the current one is marked.
export function choiceRow(field, options, current, onPick, { cls = '', label = '' } = {}) {
  const buttons = options.map(([value, text, icon]) =>
    h(
      'button',
      { type: 'button', class: 'sp-ch', 'data-pref': field, 'data-v': String(value), title: text },
      icon ? ic(icon, 16) : null,
      h('span', { text }),
    ),
  );
  const mark = (v) => {
    for (const b of buttons) b.classList.toggle('on', b.dataset.v === String(v));
  };
  mark(current);
  buttons.forEach((b, i) =>
    b.addEventListener('click', () => {
      mark(options[i][0]);
      onPick(options[i][0]);
    }),
  );
  return h('div', { class: `sp-row ${cls}` }, label ? h('span', { class: 'pv-l', text: label }) : null, h('div', { class: 'sp-chs' }, buttons));
}

// A choice stored as is in the preferences.
export function prefChoice(field, options, current, after, opts) {
  return choiceRow(
    field,
    options,
    current,
    (v) => {
      PREF[field] = v;
      savePref();
      after?.(v);
    },
    opts,
  );
}

// A slider with its "<n>%" label. onMove runs while it moves, onRelease once it is let go.
export function percentSlider(field, label, { min, max, step, value, onMove, onRelease }) {
  const shown = h('b', { class: 'sp-pc', text: `${value}%` });
  const input = h('input', { type: 'range', min: String(min), max: String(max), step: String(step), 'data-pref': field });
  input.value = String(value);
  input.addEventListener('input', () => {
    shown.textContent = `${input.value}%`;
    onMove?.(Number(input.value));
  });
  input.addEventListener('change', () => onRelease?.(Number(input.value)));
  return h('label', { class: 'sp-row sp-range' }, h('span', { class: 'pv-l', text: label }), input, shown);
}
