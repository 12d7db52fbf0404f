// The invitation page, until it lands.
export function openInvite() {}
