// The members panel and the group menu.
export async function loadPeer() {}
export async function groupMenu(_x, _y) {}
