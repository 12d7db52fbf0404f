// Moving an account of 50 chats × 1000 messages to a new device: the time to seal its whole
// state into the linking packet (JSON, zlib, encryption, signature) and to open it again, the
// packet's size and how many of the 40 pieces it takes.
// Run: node bench/link/qr_bench.mjs   (after `cd web && npm ci`)
import '../../web/test/support/build_defines.js';
import { performance } from 'node:perf_hooks';
import { AccountEngine } from '../../web/src/app/account_engine.js';
import { b64encode, randomBytes } from '../../web/src/core/bytes.js';
import { x25519Public } from '../../web/src/core/identity.js';
import { QR_MAX_PIECES, QR_PIECE_CHARS, cutQrPacket, openQrPacket, sealQrPacket } from '../../web/src/core/qr_packet.js';
import { memoryPlatform } from '../../web/test/support/memory_platform.js';

const CHATS = 50;
const PER_CHAT = 1000;
const RUNS = Number(process.env.RUNS ?? 5);
const SID = 'BenchSession0001';
const PHRASES = [
  'Привет! Как дела?', 'Созвонимся вечером, после работы.', 'Отправил отчёт, посмотри, пожалуйста.',
  'ок', 'Завтра в 10 у входа, не опаздывай 🙂', 'Купи хлеба и молока по дороге домой.',
  'Спасибо, всё получил.', 'Встреча перенесена на четверг, зал тот же.', 'Да', 'Ха-ха, отлично!',
];

// A fixed pseudo-random history of everyday lengths, every 40th message with a file.
function fill(engine) {
  let x = 11;
  const next = () => {
    x = (x * 48271) % 2147483647;
    return x / 2147483647;
  };
  for (let c = 0; c < CHATS; c++) {
    for (let i = 0; i < PER_CHAT; i++) {
      const parts = Array.from({ length: 1 + Math.floor(next() * 3) }, () => PHRASES[Math.floor(next() * PHRASES.length)]);
      const extra = i % 40 === 0 ? { f: { b: b64encode(randomBytes(12)), k: b64encode(randomBytes(32)), n: `photo_${i}.jpg`, m: 'image/jpeg', s: 100_000 + i } } : {};
      engine.addHistory(`@friend${c}`, i % 2 ? 'alice' : `friend${c}`, parts.join(' '), 1_700_000_000 + c * PER_CHAT + i, extra, false);
    }
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const engine = await AccountEngine.open(memoryPlatform(), 'alice', 'alice', undefined, {});
fill(engine);
const secret = randomBytes(32);
const pub = b64encode(x25519Public(secret));
const seal = () => sealQrPacket({ name: engine.name, state: engine.content() }, SID, pub, engine.identity);

const json = JSON.stringify({ name: engine.name, state: engine.content() }).length;
let packet = seal();
const sealTimes = [];
const openTimes = [];
for (let r = 0; r < RUNS; r++) {
  let t = performance.now();
  packet = seal();
  sealTimes.push(performance.now() - t);
  t = performance.now();
  openQrPacket(secret, SID, packet);
  openTimes.push(performance.now() - t);
}
const pieces = cutQrPacket(packet).length;
console.log(`linking packet for ${CHATS} chats × ${PER_CHAT} messages, median of ${RUNS} runs`);
console.log(`state ${(json / 1e6).toFixed(1)} M characters of JSON → packet ${(packet.length / 1e6).toFixed(2)} M characters, ${pieces} of at most ${QR_MAX_PIECES} pieces of ${QR_PIECE_CHARS}`);
console.log(`seal ${median(sealTimes).toFixed(0)} ms, open ${median(openTimes).toFixed(0)} ms`);
