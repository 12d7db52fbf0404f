// Texts that can always be encoded: a lone surrogate (a name cut inside an emoji, or sent that
// way) becomes U+FFFD, and cuts fall between code points, never inside one.
export const wellFormed = (value) => String(value ?? '').toWellFormed();

export function cutCodePoints(value, max) {
  const text = wellFormed(value);
  return text.length <= max ? text : Array.from(text).slice(0, max).join('');
}

export const codePointLength = (value) => Array.from(wellFormed(value)).length;
