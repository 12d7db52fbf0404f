// Vault save/open time as the history grows, and the cost of sealing and opening one envelope.
// Run: node bench/crypto/vault_bench.mjs   (after `cd web && npm ci`)
import '../../web/test/support/build_defines.js';
import { performance } from 'node:perf_hooks';
import { AccountEngine } from '../../web/src/app/account_engine.js';
import { Identity } from '../../web/src/core/identity.js';
import { sealEnvelope, openEnvelope } from '../../web/src/core/envelope.js';

const CHATS = 50;
const SIZES = [10, 100, 1000];
const SAVES = 5;
const PASSWORD = 'bench password';

function memoryPlatform() {
  const files = new Map();
  return {
    files,
    storage: { read: async (rel) => files.get(rel) ?? null, write: async (rel, text) => void files.set(rel, text) },
    join: (...parts) => parts.filter(Boolean).join('/'),
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

async function time(fn) {
  const t = performance.now();
  await fn();
  return performance.now() - t;
}

function fillHistory(engine, perChat) {
  const text = 'Привет! Это обычное сообщение средней длины, чтобы история была похожа на настоящую.';
  for (let c = 0; c < CHATS; c++) {
    for (let i = 0; i < perChat; i++) {
      const from = i % 2 ? 'alice' : `peer${c}`;
      engine.addHistory(`@peer${c}`, from, `${text} #${i}`, 1_700_000_000 + i, i % 7 ? {} : { ed: true }, false);
    }
  }
}

async function vaultFigures() {
  console.log(`vault: ${CHATS} chats, password set, scrypt N=32768 r=8 p=1`);
  console.log('msgs/chat  file size   first save (derives key)  save (key kept, median of 5)  open (derives key)');
  const saveTimes = [];
  for (const perChat of SIZES) {
    const platform = memoryPlatform();
    const engine = await AccountEngine.open(platform, 'alice', 'alice', PASSWORD, {});
    fillHistory(engine, perChat);
    engine.vault.setPassword(PASSWORD); // so the first save below pays for the derivation
    const first = await time(() => engine.save());
    const saves = [];
    for (let i = 0; i < SAVES; i++) saves.push(await time(() => engine.save()));
    const open = await time(() => AccountEngine.open(platform, 'alice', 'alice', PASSWORD, {}));
    const size = platform.files.get('alice/vault.json').length;
    saveTimes.push(median(saves));
    console.log(
      `${String(perChat).padStart(9)}  ${`${(size / 1024).toFixed(0)} KiB`.padStart(9)}   ${ms(first).padStart(24)}  ${ms(median(saves)).padStart(28)}  ${ms(open).padStart(18)}`,
    );
  }
  for (let i = 1; i < SIZES.length; i++) {
    console.log(`save time x${(saveTimes[i] / saveTimes[i - 1]).toFixed(1)} for x${SIZES[i] / SIZES[i - 1]} history`);
  }
}

function envelopeFigures() {
  const alice = Identity.generate();
  const bob = Identity.generate();
  const n = 300;
  const payload = { k: 'm', t: 'Привет, как дела? Встречаемся в семь у входа.', id: 'a1b2c3d4e5f6' };
  const lookup = (s) => (s === 'alice' ? alice.signPubB64() : null);
  for (const withOpk of [false, true]) {
    const opks = withOpk ? bob.newOpks(n) : [];
    const spk = bob.spkPublic(); // as the key lookup hands it over
    const envs = [];
    let t = performance.now();
    for (let i = 0; i < n; i++) envs.push(sealEnvelope(alice, 'alice', 'bob', spk, withOpk ? opks[i] : null, payload));
    const seal = (performance.now() - t) / n;
    t = performance.now();
    for (const env of envs) openEnvelope(bob, 'bob', env, lookup);
    const open = (performance.now() - t) / n;
    console.log(`envelope ${withOpk ? 'with   ' : 'without'} one-time prekey: seal ${seal.toFixed(2)} ms, open ${open.toFixed(2)} ms per message`);
  }
}

await vaultFigures();
envelopeFigures();
