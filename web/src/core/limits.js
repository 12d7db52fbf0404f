// Sizes and waits of the client's side of the protocol, each defined once.

// The largest frame body a peer may send or receive, in bytes.
export const FRAME_LIMIT = 1_048_576;

// How long a reply may take, in milliseconds, by the kind of request.
export const Timeout = Object.freeze({
  request: 15_000,
  blob: 90_000,
  ping: 6_000,
  oneShot: 30_000,
  // each reply of a batch written back to back
  batch: 90_000,
  // each step of sign-up, reset and the login handshake
  handshake: 15_000,
});

// The liveness test sends nothing while the connection was heard from recently, in milliseconds.
export const Liveness = Object.freeze({
  // idle time below which the connection counts as alive
  quiet: 8_000,
  // the same while requests are queued or running: they are the ones waiting for the server
  busyQuiet: 120_000,
  // every exchange starts as if a reply had come at least this long ago
  startGrace: 7_000,
});
