// Text that can always be encoded: a lone surrogate (a name cut in the middle of an emoji, or
// one sent that way) becomes U+FFFD, and cuts fall between code points, never inside one.

const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

export function wellFormed(value) {
  return String(value ?? '').replace(LONE_SURROGATE, '\ufffd');
}

// The first `max` code points of the well-formed text.
export function cutCodePoints(value, max) {
  const text = wellFormed(value);
  if (text.length <= max) return text;
  return Array.from(text).slice(0, max).join('');
}

// The number of code points of the well-formed text.
export const codePointLength = (value) => Array.from(wellFormed(value)).length;
