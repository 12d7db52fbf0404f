// The update check and dialog. Until they land no update is known.
export const UPD = { known: null };
export async function checkUpdate(_force) {}
export function openUpdate() {}
