// What a restart must bring back from the settings pages: the stored values and their effects on
// the page. Runs in the page (both engines' drivers take it as is).
export function settingsState() {
  const root = document.documentElement;
  const body = document.body;
  return {
    pref: JSON.parse(localStorage.getItem('pref') ?? '{}'),
    keys: Object.fromEntries(['mode', 'accent', 'accentHex', 'customBg'].map((k) => [k, localStorage.getItem(k)])),
    wallImg: (localStorage.getItem('wallImg') ?? '').slice(0, 23),
    mode: root.getAttribute('data-mode'),
    acc: root.style.getPropertyValue('--acc'),
    bg: root.style.getPropertyValue('--bg'),
    rail: body.getAttribute('data-rail'),
    classes: ['bigtxt', 'gloss', 'no-tb-reply', 'no-tb-react', 'no-anim-chat', 'no-anim-ui', 'no-anim-stk'].filter((c) => body.classList.contains(c)),
    wall: document.getElementById('msgs')?.style.backgroundImage.includes('data:image/jpeg') ?? false,
  };
}
