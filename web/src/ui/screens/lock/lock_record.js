// The lock code's record: a salted scrypt key, never the code. The text form is
// "scrypt$N$r$p$<salt b64>$<key b64>"; anything else (altered, cut, other costs) opens nothing.
import { scryptAsync } from '@noble/hashes/scrypt.js';

export const LOCK_N = 16384;
export const LOCK_R = 8;
export const LOCK_P = 1;
export const SALT_BYTES = 16;
export const KEY_BYTES = 32;
export const CODE_MIN = 4;

const B64 = /^[A-Za-z0-9+/]+={0,2}$/;

const toB64 = (bytes) => btoa(String.fromCharCode(...bytes));

function fromB64(text) {
  if (!B64.test(text) || text.length % 4 !== 0) return null;
  try {
    return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

const derive = (code, salt) =>
  scryptAsync(new TextEncoder().encode(String(code)), salt, { N: LOCK_N, r: LOCK_R, p: LOCK_P, dkLen: KEY_BYTES });

// A fresh record of the code; every call draws a new salt.
export async function makeRecord(code, random = (n) => crypto.getRandomValues(new Uint8Array(n))) {
  const salt = random(SALT_BYTES);
  const key = await derive(code, salt);
  return `scrypt$${LOCK_N}$${LOCK_R}$${LOCK_P}$${toB64(salt)}$${toB64(key)}`;
}

// {salt, key} of a well-formed record of the fixed costs, else null.
export function parseRecord(record) {
  const parts = String(record ?? '').split('$');
  if (parts.length !== 6 || parts[0] !== 'scrypt') return null;
  if (parts[1] !== String(LOCK_N) || parts[2] !== String(LOCK_R) || parts[3] !== String(LOCK_P)) return null;
  const salt = fromB64(parts[4]);
  const key = fromB64(parts[5]);
  if (!salt || salt.length !== SALT_BYTES || !key || key.length !== KEY_BYTES) return null;
  return { salt, key };
}

// true only when the record is well formed and made from this code. The comparison looks at
// every byte whatever the first difference.
export async function checkCode(code, record) {
  const rec = parseRecord(record);
  if (!rec) return false;
  const key = await derive(code, rec.salt);
  let diff = 0;
  for (let i = 0; i < KEY_BYTES; i++) diff |= key[i] ^ rec.key[i];
  return diff === 0;
}
