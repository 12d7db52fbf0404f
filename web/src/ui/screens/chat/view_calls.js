// The chat view's entry points as the list and the view's own menus reach them. The view is
// drawn on top of the list (it imports the list's menus and rows), and the group menu under the
// head, so these call back up only through here, filled in when the view is installed.
export const viewCalls = {
  openChat: async () => {},
  closeChat: () => {},
  refresh: async () => {},
  renderHead: () => {},
  renderDetail: () => {},
};
