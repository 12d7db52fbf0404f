// The seasonal mode. Until it lands, no season runs and no text sets anything off.
export function seasonTrigger(_text) {}
export async function startSeason() {}
export function pbgLayer(_name) { return null; }
export function openGroupLook(_chat) {}
