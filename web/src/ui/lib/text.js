// Texts from outside, made safe to show.
const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export const esc = (value) => String(value ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]);

// Control characters, zero-width and direction marks and the byte-order mark: a display name
// could otherwise hide itself or turn the text around it.
// eslint-disable-next-line no-control-regex -- removing control characters is the point
const HIDDEN = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/g;

export const cleanName = (text) => String(text ?? '').replace(HIDDEN, '');

// The profile cache: account name → profile fields; names come from outside.
export const PROF = new Map();

export const dn = (name) => cleanName(PROF.get(name)?.display || name);
export const un = (name) => PROF.get(name)?.uname || name;
