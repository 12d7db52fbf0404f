// Profiles of 200 contacts through the real engine (one request per name on the account
// connection) against 200 plain `profiles` round trips on a framed TLS connection of node's own
// to the same development server, in the same run.
// Run: node bench/people/profiles.mjs   (after a build; part of bench/run)
import '../../web/test/support/build_defines.js';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { spawnServer } from '../../tests/devserver/server.js';
import { NodePeer } from '../../tests/integration/peer.js';
import { createNodePlatform } from '../../web/test/support/node_platform.js';
import { AccountEngine } from '../../web/src/app/account_engine.js';

const BIN = process.env.DEVSERVER_BIN ?? 'build/tools/devserver/tolva-devserver';
const HOST = '127.0.0.1';
const RUNS = Number(process.env.RUNS ?? 9);
const CONTACTS = 200;
const PICTURE = `data:image/jpeg;base64,${Buffer.alloc(3000, 7).toString('base64')}`;

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-bench-people.'));
fs.mkdirSync(path.join(root, 'server'));
const server = await spawnServer({ bin: BIN, data: path.join(root, 'server'), db: ':memory:' }).catch((e) => {
  fs.rmSync(root, { recursive: true, force: true });
  throw e;
});

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

let platform = null;
let engine = null;
const peers = [];
try {
  // Contacts with a profile each, of the size a real one has with a small picture.
  const names = [];
  for (let i = 0; i < CONTACTS; i += 1) {
    const peer = new NodePeer(`c${i}_${process.pid}`);
    await peer.register(server.port);
    await peer.login(server.port, 0);
    const reply = await peer.call({ t: 'set_profile', display: `Контакт ${i}`, about: 'Пишу редко, но по делу.', avatar: PICTURE, ncolor: '#336699' });
    if (reply.t !== 'ok') throw new Error(`set_profile: ${JSON.stringify(reply)}`);
    peer.close();
    names.push(peer.name);
  }

  const me = `me_${process.pid}`;
  platform = createNodePlatform({ dataDir: path.join(root, me) });
  engine = await AccountEngine.open(platform, me, me, '', {});
  await engine.register(HOST, server.port, '', server.fingerprint, {});
  await engine.login(HOST, server.port, server.fingerprint);

  const raw = new NodePeer(`raw_${process.pid}`);
  await raw.register(server.port);
  await raw.login(server.port, 0);
  peers.push(raw);

  const engineRuns = [];
  const rawRuns = [];
  // One warm-up of each, then the two take turns, so a change in the machine's load falls on both.
  for (let run = 0; run <= RUNS; run += 1) {
    let t0 = performance.now();
    const got = await engine.profiles(names);
    const e = performance.now() - t0;
    if (Object.keys(got).length !== CONTACTS) throw new Error(`engine: ${Object.keys(got).length} profiles`);
    t0 = performance.now();
    for (const name of names) {
      const reply = await raw.call({ t: 'profiles', users: [name] });
      if (!reply.users?.[name]) throw new Error(`raw: no profile of ${name}`);
    }
    const r = performance.now() - t0;
    if (run > 0) {
      engineRuns.push(e);
      rawRuns.push(r);
    }
  }
  const [e, r] = [median(engineRuns), median(rawRuns)];
  console.log(`profiles of ${CONTACTS} contacts through the engine: ${e.toFixed(1)} ms (${(e / CONTACTS).toFixed(3)} ms per name), median of ${RUNS}`);
  console.log(`${CONTACTS} plain profiles round trips on a framed TLS connection: ${r.toFixed(1)} ms (${(r / CONTACTS).toFixed(3)} ms per name)`);
  console.log(`ratio engine / plain: x${(e / r).toFixed(2)}`);
} finally {
  for (const p of peers) p.close();
  engine?.close();
  await engine?.saveP.catch(() => {});
  await platform?.bridge.shutdown();
  server.child.kill();
  await server.stopped;
  fs.rmSync(root, { recursive: true, force: true });
}
