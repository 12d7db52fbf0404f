// TLS connections trusted by the SHA-256 fingerprint of the server's leaf certificate.
import { sha256 } from '@noble/hashes/sha2.js';
import { toHex } from './bytes.js';
import { FramedConnection } from './framed_connection.js';
import { PinMismatch } from './errors.js';

// Users type fingerprints in capitals, with colons between byte pairs, or with blanks.
export function normalizeFingerprint(text) {
  return String(text).toLowerCase().replace(/[:\s]/g, '');
}

export function certFingerprint(der) {
  return toHex(sha256(der));
}

export async function connectPinned(platform, host, port, fingerprint) {
  const conn = await platform.net.connect(host, port, true);
  const framed = new FramedConnection(conn);
  if (fingerprint) {
    const cert = conn.peerCert();
    if (!cert || certFingerprint(cert) !== normalizeFingerprint(fingerprint)) {
      framed.close();
      throw new PinMismatch();
    }
  }
  return framed;
}
