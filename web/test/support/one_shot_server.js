// Connections of their own answered in memory: each request frame gets the reply `answer` gives
// for it; every request is kept in `seen`, and `connects` counts the connections opened.
import { encodeFrame, FrameDecoder } from '../../src/core/frame.js';
import { certFingerprint } from '../../src/core/pinned.js';

export const CERT = new TextEncoder().encode('server certificate');
export const FP = certFingerprint(CERT);

export function scriptedServer(answer) {
  const server = { seen: [], connects: 0 };
  server.net = {
    connect: async () => {
      server.connects++;
      let deliver = null;
      const reader = new FrameDecoder();
      return {
        onData: (cb) => { deliver = cb; },
        onClose: () => {},
        peerCert: () => CERT,
        close: () => {},
        write: async (bytes) => {
          for (const m of reader.push(bytes)) {
            server.seen.push(m);
            const reply = answer(m);
            setImmediate(() => deliver(encodeFrame(reply)));
          }
          return null;
        },
      };
    },
  };
  server.platform = { net: server.net };
  return server;
}
