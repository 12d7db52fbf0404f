// The partner's card as the server sends it, and the key that says it was shown.
const FIELDS = ['id', 'title', 'text', 'url', 'logo', 'code', 'button'];
const SEEN_CUT = 200;

// Only the known fields, each as text; null when there is no card.
export function partnerCard(p) {
  if (p === null || typeof p !== 'object' || Array.isArray(p)) return null;
  const card = Object.create(null);
  for (const key of FIELDS) {
    const v = Object.hasOwn(p, key) ? p[key] : '';
    card[key] = typeof v === 'string' || typeof v === 'number' ? String(v) : '';
  }
  return card;
}

export const seenKey = (card) => `prtSeen:${[card.title, card.code, card.text].join('|').slice(0, SEEN_CUT)}`;
