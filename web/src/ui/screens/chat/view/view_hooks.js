// What the group menu needs of the chat opening once it is done: the opening module imports the
// menu, so it lends these at load instead of being imported back.
export const viewHooks = {
  renderHead: () => {},
  closeChat: () => {},
};
