// The chat view's entry points as the chat list reaches them. The view is drawn on top of the
// list (it imports the list's menus and rows), so the list calls back up only through these,
// filled in when the view is installed.
export const viewCalls = {
  openChat: async () => {},
  closeChat: () => {},
  refresh: async () => {},
  renderHead: () => {},
  renderDetail: () => {},
};
