// The built-in default server: a setting of the build (TOLVA_BUILTIN_SERVER when the page is
// built), used whenever the data folder names no server of the user's own choice.

const DEFAULT_PORT = 7777;
const FINGERPRINT = /^[0-9a-f]{64}$/;

// Reads the build's JSON text {host, port, fp}; a missing or malformed setting gives null, so that
// a broken build value never passes for a server to trust.
export function parseBuiltInServer(text) {
  if (typeof text !== 'string' || text === '') return null;
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null || typeof value !== 'object') return null;
  const host = typeof value.host === 'string' ? value.host.trim() : '';
  const port = value.port === undefined ? DEFAULT_PORT : value.port;
  const fp = typeof value.fp === 'string' ? value.fp : '';
  if (!host || !Number.isInteger(port) || port < 1 || port > 65535 || !FINGERPRINT.test(fp)) {
    return null;
  }
  return { host, port, fp };
}

/* global __TOLVA_BUILTIN_SERVER__ */
export const builtInServer = parseBuiltInServer(
  typeof __TOLVA_BUILTIN_SERVER__ === 'string' ? __TOLVA_BUILTIN_SERVER__ : '',
);
