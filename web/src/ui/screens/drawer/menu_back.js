// The side menu as the pages it opens go back to it; set when the menu is installed, so those
// pages need not import the menu that imports them.
export const menuBack = { open: () => {} };
