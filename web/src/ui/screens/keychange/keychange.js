// The key-change dialog, until it lands.
export function openKeyChange(_name) {}
