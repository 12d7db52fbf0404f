// The lock code. Until it lands no code is ever set, so nothing locks.
export const lockSet = () => false;
export function lockNow() {}
export function startIdle() {}
export function openLockSet() {}
