// How a settings page's elements fall into cards, and which option a chosen radio row means.

// kinds: per element 'head' (a section heading), 'solo' or anything else. Gives per element the
// number of the card it goes into (its heading's), or -1 for an element that stays outside.
export function cardOf(kinds) {
  let card = -1;
  let count = 0;
  return kinds.map((kind) => {
    if (kind === 'head') {
      card = count++;
      return -1;
    }
    if (kind === 'solo') {
      card = -1;
      return -1;
    }
    return card;
  });
}

// The option whose value reads as `text`; the raw text when none does.
export function pickedValue(options, text) {
  const hit = (Array.isArray(options) ? options : []).find(([v]) => String(v) === text);
  return hit ? hit[0] : text;
}
