// Pages of other parts of the interface that this menu opens, found by their module's exports
// when those modules are there; otherwise their global stand-in, or nothing. Bundled with the
// script: a classic script cannot load parts of itself later.
const OFFICE = Object.values(import.meta.glob('../info/office.js', { eager: true }));
const PARTNER = Object.values(import.meta.glob('../partner/*.js', { eager: true }));

function lateFunction(mods, name) {
  for (const mod of mods) if (typeof mod[name] === 'function') return mod[name];
  return typeof window[name] === 'function' ? window[name] : null;
}

export const openOffice = () => lateFunction(OFFICE, 'openOffice')?.();
export const openPartner = () => lateFunction(PARTNER, 'openPartner')?.();

// The partner's promo card the server sent, or null.
export function partnerCard() {
  for (const mod of PARTNER) if (mod.PARTNER && typeof mod.PARTNER === 'object') return mod.PARTNER;
  const card = window.PARTNER;
  return card && typeof card === 'object' ? card : null;
}
