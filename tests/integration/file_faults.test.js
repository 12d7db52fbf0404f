// Transfers cut by the server dropping the connection and by a restart of the server, the test
// reconnecting in place of the supervision loop: each transfer ends byte-identical or with a
// server error, and no cache file is left corrupt or half-written.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { ServerError } from '../../web/src/core/errors.js';
import { isChunked } from '../../web/src/core/blob_format.js';
import { nodeOpenChunked, nodeOpenWhole } from '../../web/test/support/node_blobs.js';
import { DevServer, keepConnected, pair } from './support.js';

const MiB = 1_048_576;

test('transfers cut by dropped connections and a server restart leave no corrupt or partial cache', async () => {
  const server = await DevServer.start();
  const [a, b] = await pair(server, 'ff');
  const stop = keepConnected([a, b], server);
  const sent = new Map();
  const outcomes = [];
  let restarting = null;
  // Restarts the server once, from a progress report in the middle of a transfer.
  const restartAt = (share) => (p) => {
    if (p >= share && p < 1) restarting ??= server.restart();
  };

  // Each transfer must really have been cut: the engine logged waiting for the connection.
  const cuts = () => [a, b].flatMap((x) => x.logs).filter((l) => l.includes('связь оборвалась')).length;
  const attempt = async (what, run) => {
    const before = cuts();
    let outcome;
    try {
      outcome = { what, ok: await run() };
    } catch (e) {
      if (!(e instanceof ServerError)) throw e;
      outcome = { what, ok: false, code: e.code };
    }
    outcomes.push({ ...outcome, cut: cuts() > before });
  };
  const upload = (what, bytes, chunked, { knob, progress } = {}) => attempt(what, async () => {
    if (knob) await server.control('drop', { ...knob, user: a.name });
    const f = chunked
      ? await a.engine.uploadStream(bytes.length, async (at, len) => bytes.subarray(at, at + len), what, undefined, undefined, progress)
      : await a.engine.upload(bytes, what);
    sent.set(f.b, { f, bytes });
    return true;
  });
  const download = (what, id, { knob, progress } = {}) => attempt(what, async () => {
    if (knob) await server.control('drop', { ...knob, user: b.name });
    const { f, bytes } = sent.get(id);
    const got = Buffer.from(await b.engine.download(f, progress));
    assert.ok(got.equals(bytes), `${what}: the downloaded file differs`);
    return true;
  });

  try {
    const files = [
      // 21 pieces: piece 0 and one batch.
      { what: 'whole', bytes: crypto.randomBytes(MiB + 300_000), chunked: false, later: 12 },
      // 49 pieces: piece 0 and two batches.
      { what: 'chunked', bytes: crypto.randomBytes(3 * MiB + 7), chunked: true, later: 40 },
    ];
    for (const { what, bytes, chunked, later } of files) {
      await upload(`${what} upload, dropped at a piece`, bytes, chunked, { knob: { t: 'blob_chunk', nth: 5 } });
      const id = [...sent.keys()].at(-1);
      await download(`${what} download, dropped at a piece`, id, { knob: { t: 'blob_get', nth: 3 } });
      // A fresh receiver copy: the cache must not answer the next one.
      fs.rmSync(path.join(b.dataDir, b.name, 'files', id), { force: true });
      await download(`${what} download, dropped in a later batch`, id, { knob: { t: 'blob_get', nth: later } });
    }
    const big = crypto.randomBytes(5 * MiB);
    await upload('chunked upload across a restart', big, true, { progress: restartAt(0.4) });
    await restarting;
    restarting = null;
    const id = [...sent.keys()].at(-1);
    if (id && sent.get(id).bytes === big) await download('chunked download across a restart', id, { progress: restartAt(0.3) });
    await restarting;
  } finally {
    await stop();
  }

  // Every cache file must be a whole blob that opens with its file's key to its file's bytes.
  let corrupt = 0;
  let partial = 0;
  for (const acct of [a, b]) {
    const dir = path.join(acct.dataDir, acct.name, 'files');
    for (const name of fs.existsSync(dir) ? fs.readdirSync(dir) : []) {
      if (name.endsWith('.part')) {
        partial += 1;
        continue;
      }
      const blob = fs.readFileSync(path.join(dir, name));
      const known = sent.get(name);
      let plain = null;
      try {
        const key = Buffer.from(known.f.k, 'base64');
        plain = isChunked(blob) ? nodeOpenChunked(key, blob) : nodeOpenWhole(key, blob);
      } catch {
        plain = null;
      }
      if (!plain || !Buffer.from(plain).equals(known.bytes)) corrupt += 1;
    }
  }
  const good = outcomes.filter((o) => o.ok || o.code).length;
  const line = `${outcomes.length} transfers, ${good} byte-identical or failed with a server error, ${corrupt} corrupt cache files, ${partial} leftover .part files`;
  console.log(line);
  console.log(outcomes.map((o) => `  ${o.what}: ${o.ok ? 'byte-identical' : `server error ${o.code}`}`).join('\n'));
  assert.deepEqual(outcomes.filter((o) => !o.cut).map((o) => o.what), [], 'transfers that were never cut');
  assert.equal(good, outcomes.length, line);
  assert.equal(corrupt, 0, line);
  assert.equal(partial, 0, line);
  assert.ok(outcomes.filter((o) => o.ok).length >= 6, `most cut transfers recover: ${line}`);
});
