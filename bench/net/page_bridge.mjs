// Bytes per second through the socket bridge as the page sees it: page script in the shell's test
// build calls "net_write" with 64 KiB of base64 at a time to a loopback TLS sink, and consumes the
// "net-data" events of a loopback TLS source, decoding each payload to bytes. Runs under the X
// server and bus that bench/run starts; prints the median of RUNS runs of each direction.
import { Shell, waitFor } from '../../tests/e2e/shell/harness.mjs';
import { makeCert, startTlsServer } from '../../web/test/support/tls_fixture.js';

const runs = Number(process.env.RUNS ?? 5);
const total = 32 * 1024 * 1024;

const certs = makeCert('localhost');
let sunk = 0;
const sink = await startTlsServer(certs, (socket) => {
  socket.on('data', (d) => {
    sunk += d.length;
  });
});
const block = Buffer.alloc(1024 * 1024, 0x5a);
const source = await startTlsServer(certs, (socket) => {
  let left = total;
  const pump = () => {
    while (left > 0) {
      const n = Math.min(left, block.length);
      left -= n;
      if (!socket.write(block.subarray(0, n))) return socket.once('drain', pump);
    }
    socket.end();
  };
  pump();
});

// The page's base64 codec: the engine's own where it has one, as the page's byte helpers do.
const codec = `
  const enc = (b) => {
    if (b.toBase64) return b.toBase64();
    let s = '';
    for (let i = 0; i < b.length; i += 8192) s += String.fromCharCode.apply(null, b.subarray(i, i + 8192));
    return btoa(s);
  };
  const dec = (s) => {
    if (Uint8Array.fromBase64) return Uint8Array.fromBase64(s);
    const bin = atob(s);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  };`;

const writeOnce = `${codec}
  const sh = window.__TOLVA_SHELL__;
  const chunk = new Uint8Array(65536);
  for (let i = 0; i < chunk.length; i++) chunk[i] = (i * 131 + (i >> 8)) & 255;
  const { id } = await sh.invoke('net_connect', { host: '127.0.0.1', port: ${sink.port}, tls: true });
  const t0 = performance.now();
  for (let sent = 0; sent < ${total}; sent += chunk.length) await sh.invoke('net_write', { id, d: enc(chunk) });
  await sh.invoke('net_close', { id });
  return performance.now() - t0;`;

const readOnce = `${codec}
  const sh = window.__TOLVA_SHELL__;
  let id = null;
  let got = 0;
  let done;
  const closed = new Promise((r) => { done = r; });
  const early = [];
  const offData = await sh.listen('net-data', (e) => {
    if (id === null) early.push(e.payload);
    else if (e.payload.id === id) got += dec(e.payload.d).length;
  });
  const offClose = await sh.listen('net-close', (e) => { if (id === null || e.payload === id) done(); });
  const t0 = performance.now();
  ({ id } = await sh.invoke('net_connect', { host: '127.0.0.1', port: ${source.port}, tls: true }));
  for (const p of early) if (p.id === id) got += dec(p.d).length;
  await closed;
  const ms = performance.now() - t0;
  offData();
  offClose();
  return { ms, got };`;

const mibPerS = (bytes, ms) => bytes / (1024 * 1024) / (ms / 1000);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const shell = new Shell();
try {
  await shell.loaded('main');
  await waitFor('the shell object', () => shell.js('return window.__TOLVA_SHELL__ !== undefined;'));
  const writes = [];
  const reads = [];
  for (let i = 0; i <= runs; i++) {
    sunk = 0;
    const ms = await shell.js(writeOnce);
    await waitFor('the sink to receive every byte', () => sunk >= total, 30_000);
    const r = await shell.js(readOnce);
    if (r.got !== total) throw new Error(`the page received ${r.got} of ${total} bytes`);
    // The first run warms the engine's compiler; it is not counted.
    if (i === 0) continue;
    writes.push(mibPerS(total, ms));
    reads.push(mibPerS(total, r.ms));
  }
  console.log(`write page   ${median(writes).toFixed(1).padStart(8)} MiB/s   (64 KiB net_write calls from page script, median of ${runs})`);
  console.log(`read  page   ${median(reads).toFixed(1).padStart(8)} MiB/s   ("net-data" events decoded by page script, median of ${runs})`);
} finally {
  await shell.stop();
  await sink.close();
  await source.close();
}
