// The "search" action over 50 chats × 1000 messages, against a bare lower-case-and-includes loop
// over the same texts in the same run.
// Run: node bench/chat/search_bench.mjs   (after `cd web && npm ci`)
import '../../web/test/support/build_defines.js';
import { performance } from 'node:perf_hooks';
import { AccountEngine } from '../../web/src/app/account_engine.js';
import { AppController } from '../../web/src/app/controller.js';
import { memoryPlatform } from '../../web/test/support/memory_platform.js';

const CHATS = 50;
const PER_CHAT = 1000;
const RUNS = Number(process.env.RUNS ?? 21);
const WORDS = ['привет', 'как', 'дела', 'встреча', 'завтра', 'Москва', 'работа', 'hello', 'файл', 'отчёт', 'вечером', 'дом'];

// A fixed pseudo-random sequence, so every run searches the same history.
function sequence(seed) {
  let x = seed;
  return () => {
    x = (x * 1103515245 + 12345) % 2147483648;
    return x / 2147483648;
  };
}

function fill(engine) {
  const next = sequence(7);
  for (let c = 0; c < CHATS; c++) {
    for (let i = 0; i < PER_CHAT; i++) {
      const n = 4 + Math.floor(next() * 10);
      const words = Array.from({ length: n }, () => WORDS[Math.floor(next() * WORDS.length)]);
      // One message in 2000 holds the rare word.
      if ((c * PER_CHAT + i) % 2000 === 999) words.push('Зубочистка');
      const extra = i % 50 === 0 ? { f: { b: 'x', n: `Документ_${i}.pdf`, m: 'application/pdf', s: 1 } } : {};
      engine.addHistory(`@peer${c}`, i % 2 ? 'alice' : `peer${c}`, words.join(' '), 1_700_000_000 + i, extra, false);
    }
  }
}

// What the action does at its core, without the chat list, previews or sorting.
function bare(engine, q) {
  let found = 0;
  for (const list of Object.values(engine.history)) {
    for (const rec of list) if (`${rec.text} ${rec.f?.n ?? ''}`.toLowerCase().includes(q)) found++;
  }
  return found;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function timeEach(fn) {
  fn();
  const times = [];
  for (let r = 0; r < RUNS; r++) {
    const t = performance.now();
    fn();
    times.push(performance.now() - t);
  }
  return median(times);
}

const engine = await AccountEngine.open(memoryPlatform(), 'alice', 'alice', undefined, {});
fill(engine);
const ctl = new AppController({ log: () => {} });
ctl.c = engine;

console.log(`search over ${CHATS} chats × ${PER_CHAT} messages, median of ${RUNS} runs`);
for (const [label, q] of [['a rare word', 'ЗУБОЧИСТКА'], ['a word with over 60 hits', 'Встреча'], ['2 letters', 'ДЕ']]) {
  const hits = (await ctl.call('search', { q })).length;
  const matches = bare(engine, q.toLowerCase());
  const action = timeEach(() => ctl.actions.get('search')(ctl, { q }));
  const loop = timeEach(() => bare(engine, q.toLowerCase()));
  console.log(`${label.padEnd(26)} ${action.toFixed(2)} ms per query (${matches} matches, ${hits} hits), bare loop ${loop.toFixed(2)} ms, ratio ${(action / loop).toFixed(2)}`);
}
