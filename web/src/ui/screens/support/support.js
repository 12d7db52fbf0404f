// The support thread. Until the support page lands the thread is empty.
export const SUP = { items: [], supUnread: 0 };
export async function loadSupport() {}
export function openSupport() {}
export const supportOpen = () => false;
