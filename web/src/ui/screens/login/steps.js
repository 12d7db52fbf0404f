// The checks of the sign-up steps and the forms, in the order the user meets them; each gives
// the text to show, or '' when the input passes.
import * as R from '../../strings/ru.js';

export const MIN_PASSWORD = 8;

// The server in use: the chosen one, else the last login's, else none.
export function serverOf(S) {
  const s = S?.server;
  if (s && typeof s.host === 'string' && s.host) return { host: s.host, port: s.port, fp: s.fp || '' };
  const last = S?.last;
  if (last && typeof last.host === 'string' && last.host) return { host: last.host, port: last.port, fp: '' };
  return null;
}

export const checkEmail = (email) => (String(email).trim().includes('@') ? '' : R.E_EMAIL);

export const checkCode = (code) => (/^[0-9]{4,6}$/.test(String(code).trim()) ? '' : R.E_CODE);

export function checkProfile({ name, pw, saved }) {
  const n = String(name).trim();
  if (!n) return R.E_NAME;
  if (/(.)\1{3,}/u.test(n)) return R.E_REPEATS;
  if (String(pw).length < MIN_PASSWORD) return R.E_PW_SHORT;
  if (!saved) return R.E_NOT_SAVED;
  return '';
}

// Only a refused or expired code sends a sign-up back to the code step.
export const isCodeFailure = (text) => R.CODE_FAILURES.includes(String(text));

// A fingerprint as the controller keeps it: colons and blanks gone, lower case. null when the
// text is neither empty nor 64 hex digits.
export function cleanFingerprint(text) {
  const fp = String(text ?? '').replace(/[:\s]/g, '').toLowerCase();
  if (fp === '' || /^[0-9a-f]{64}$/.test(fp)) return fp;
  return null;
}
