// State of the chat screen, shared by the chat list, the chat view, the composer and the event
// loop. One page, one logged-in account.
export const C = {
  // Chat rows of the action "chats", pinned first, then newest first.
  chats: [],
  // The open chat's key and its row; null when none is open.
  cur: null,
  curInfo: null,
  // History of the open chat, oldest first, and the first message id of the rendered window.
  hist: [],
  firstId: null,
  // The chat the message list shows (the list may lag `cur` while a history loads).
  shown: null,
  // name → presence record.
  pres: new Map(),
  // chat key → timer of a shown typing mark.
  typingT: new Map(),
  folder: 'all',
  showArch: false,
  qSearch: '',
  NET: null,
  netMode: '',
  // Composer: the message answered and the own message edited.
  reply: null,
  editing: null,
  rec: null,
  SENDQ: null,
  VN: null,
  MYSTK: null,
  // Id of the message whose own reaction pops in, for a moment after it was set.
  rxPop: null,
  winEnd: null, // id of the last rendered message when far rows below were dropped; null: the newest
  loadingOld: false, // set while older or newer messages are being added to the window
};

export const isSaved = (key, me) => key === `@${me}`;
