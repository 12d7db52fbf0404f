// Sizes and waits of the client's side of the protocol, each defined once.

// The largest frame body a peer may send or receive, in bytes.
export const FRAME_LIMIT = 1_048_576;

// How long a reply may take, in milliseconds, by the kind of request.
export const Timeout = Object.freeze({
  request: 15_000,
  blob: 90_000,
  ping: 6_000,
  oneShot: 30_000,
});
