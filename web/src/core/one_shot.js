// A fresh connection that carries exactly one request and its reply.
import { connectPinned } from './pinned.js';
import { ServerError } from './errors.js';
import { Timeout } from './limits.js';

export const ONE_SHOT_TIMEOUT_MS = Timeout.oneShot;

// Gives the first message that arrives, whatever its type; the caller checks it.
export async function oneShotRequest(platform, host, port, fingerprint, message) {
  const framed = await connectPinned(platform, host, port, fingerprint);
  try {
    await framed.send(message);
    return await framed.recv(ONE_SHOT_TIMEOUT_MS);
  } finally {
    framed.close();
  }
}

export async function requestEmailCode(platform, host, port, email, fingerprint) {
  const reply = await oneShotRequest(platform, host, port, fingerprint, { t: 'reg_email', email });
  if (reply?.t !== 'code_sent') throw new ServerError(reply?.code ?? 'unknown');
}
