// Opening a chat, reloading it and closing it to the placeholder.
export async function openChat(_key, _opts) {}
export async function refresh() {}
export function closeChat() {}
export function renderHead() {}
