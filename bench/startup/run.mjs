// Start-up benchmark: time from process start to the page's load, and the memory (sum of PSS
// over the whole process tree) 5 s after load, for the program and for a bare reference window
// on the same libraries and page. Runs under the X server and bus that bench/run starts.
import { join, resolve } from 'node:path';
import { median, once } from './measure.mjs';

const root = resolve(import.meta.dirname, '../..');
const runs = Number(process.env.RUNS ?? 5);
const settleMs = 5000;
// The program's test build: the shipped code plus the line that reports the load.
const subjects = {
  tolva: join(root, 'build/tolva_test'),
  reference: join(root, 'build/tolva_reference_window'),
};

// The subjects take turns run by run, so a change in the machine's load falls on both alike.
const samples = Object.fromEntries(Object.keys(subjects).map((name) => [name, []]));
for (const binary of Object.values(subjects)) await once(binary, settleMs); // warm the page cache of the libraries
for (let i = 0; i < runs; i++) {
  // Who goes first alternates too: ABBA, not ABAB.
  const order = Object.entries(subjects);
  if (i % 2 === 1) order.reverse();
  for (const [name, binary] of order) samples[name].push(await once(binary, settleMs));
}
const results = {};
for (const [name, list] of Object.entries(samples)) {
  results[name] = { loadMs: median(list.map((s) => s.loadMs)), pssMiB: median(list.map((s) => s.pss)) / 1024 };
  console.log(`${name.padEnd(10)} load ${results[name].loadMs.toFixed(0)} ms   PSS ${results[name].pssMiB.toFixed(1)} MiB   (median of ${runs}, interleaved)`);
}
const t = results.tolva, r = results.reference;
console.log(`ratio      load ${(t.loadMs / r.loadMs).toFixed(2)}   PSS ${(t.pssMiB / r.pssMiB).toFixed(2)}   (tolva / reference)`);
