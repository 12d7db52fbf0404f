// A group's decoration as the owner sends it, cut down to the fields and forms this client knows.

const PICTURE = /^(?:gif|img):[A-Za-z0-9_-]{16,32}\.[A-Za-z0-9+/]{43}=$/;
const BUILT_IN_COVER = /^p:[a-z0-9]{1,12}$/;
const COLOUR = /^#[0-9a-fA-F]{6}$/;
const FRAME = /^[a-z0-9]{1,12}$/;
const EMOJI_MAX_UNITS = 16;
const EMOJI_KEPT_POINTS = 4;
// Characters that could break out of markup wherever the decoration is shown.
const MARKUP = /[<>"'`&]/;

const isText = (v) => typeof v === 'string';

export function cleanLook(value) {
  const look = {};
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return look;
  const { av, cv, c, e, fr } = value;
  if (isText(av) && PICTURE.test(av)) look.av = av;
  if (isText(cv) && (PICTURE.test(cv) || BUILT_IN_COVER.test(cv))) look.cv = cv;
  if (isText(c) && COLOUR.test(c)) look.c = c;
  if (isText(e) && e.length <= EMOJI_MAX_UNITS && !MARKUP.test(e)) {
    look.e = [...e].slice(0, EMOJI_KEPT_POINTS).join('');
  }
  if (isText(fr) && FRAME.test(fr)) look.fr = fr;
  return look;
}
