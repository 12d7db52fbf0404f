// Waiting on the code under test rather than on a clock. A wait whose condition never comes true
// (say, progress held up by a mocked timer nobody ticks) fails by name instead of spinning for
// ever. It gives up only after both many steps and some real time (performance.now, which mocked
// timers leave alone), so a machine slowed by load is not taken for a stall.
import { performance } from 'node:perf_hooks';

const STEPS = 2000;
const MIN_MS = 10_000;

const turn = () => new Promise((resolve) => setImmediate(resolve));

// `step` is what one wait lets run: by default one turn of the event loop.
export async function until(cond, what, step = turn) {
  const start = performance.now();
  for (let steps = 0; !cond(); steps++) {
    if (steps >= STEPS && performance.now() - start >= MIN_MS) {
      throw new Error(`still waiting for ${what} after ${steps} steps`);
    }
    await step();
  }
}
