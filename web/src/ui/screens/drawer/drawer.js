// The side menu.
export async function openDrawer() {}
export function closeDrawer() {}
