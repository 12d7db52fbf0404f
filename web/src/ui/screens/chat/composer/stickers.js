// Own stickers.
export async function loadMyStk() {}
export async function addMyStk(_file, _kind) {}
