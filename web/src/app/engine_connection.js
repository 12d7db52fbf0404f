// The engine's side of its server connection: the pinned connection, sign-up and reset, the
// login handshake, key upkeep, the liveness test, reconnecting and the request channel through
// which every other operation talks to the server one exchange at a time.
export const connectionMethods = {};
