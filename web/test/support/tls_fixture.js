// A throw-away self-signed certificate and loopback TLS servers for connection tests.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import tls from 'node:tls';
import { X509Certificate } from 'node:crypto';

export function makeCert(cn = 'localhost') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-cert-'));
  const keyFile = path.join(dir, 'key.pem');
  const certFile = path.join(dir, 'cert.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', keyFile, '-out', certFile, '-days', '2', '-subj', `/CN=${cn}`,
  ], { stdio: 'ignore' });
  const key = fs.readFileSync(keyFile);
  const cert = fs.readFileSync(certFile);
  fs.rmSync(dir, { recursive: true, force: true });
  const x509 = new X509Certificate(cert);
  return { key, cert, der: new Uint8Array(x509.raw), fingerprint256: x509.fingerprint256 };
}

// A TLS server on 127.0.0.1; `onSocket` gets each accepted socket.
export function startTlsServer(certs, onSocket) {
  return new Promise((resolve) => {
    const sockets = new Set();
    const server = tls.createServer({ key: certs.key, cert: certs.cert }, (socket) => {
      sockets.add(socket);
      socket.on('close', () => sockets.delete(socket));
      socket.on('error', () => {});
      onSocket(socket);
    });
    server.listen(0, '127.0.0.1', () => {
      resolve({
        port: server.address().port,
        close: () =>
          new Promise((done) => {
            for (const s of sockets) s.destroy();
            server.close(() => done());
          }),
      });
    });
  });
}
