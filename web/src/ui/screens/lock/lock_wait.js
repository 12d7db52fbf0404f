// The wait after wrong codes: five in a row are free, then each further one closes the field for
// 30 s, doubling per miss up to 15 min. The count and the end time are kept in local storage
// beside the record, so a reload or a restart does not start over.

export const FREE_MISSES = 5;
export const FIRST_WAIT_MS = 30 * 1000;
export const MAX_WAIT_MS = 15 * 60 * 1000;
export const WAIT_KEY = 'lockw';

// The wait that the miss-th wrong code in a row starts (0 while still free).
export function waitAfter(miss) {
  if (!Number.isSafeInteger(miss) || miss < FREE_MISSES) return 0;
  return Math.min(MAX_WAIT_MS, FIRST_WAIT_MS * 2 ** Math.min(miss - FREE_MISSES, 16));
}

// {miss, until} after one more wrong code at time now (ms).
export const afterMiss = (state, now) => {
  const miss = (state?.miss ?? 0) + 1;
  const wait = waitAfter(miss);
  return { miss, until: wait ? now + wait : 0 };
};

// Milliseconds still to wait; never more than the longest wait, so a clock set back cannot
// close the field for longer than that.
export function waitLeft(state, now) {
  const left = Number(state?.until ?? 0) - now;
  return left > 0 ? Math.min(left, MAX_WAIT_MS) : 0;
}

// Whole seconds for the message, rounded up.
export const secondsLeft = (ms) => Math.ceil(ms / 1000);

// The stored {miss, until}; anything unreadable counts as no misses.
export function parseWait(text) {
  try {
    const v = JSON.parse(text ?? 'null');
    const miss = Number.isSafeInteger(v?.miss) && v.miss > 0 ? v.miss : 0;
    const until = Number.isFinite(v?.until) && v.until > 0 ? v.until : 0;
    return { miss, until };
  } catch {
    return { miss: 0, until: 0 };
  }
}
