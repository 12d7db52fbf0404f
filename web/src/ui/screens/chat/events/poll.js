// The event loop.
export async function poll() {}
