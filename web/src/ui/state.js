// Page-wide state of the interface: the last "state" reply and the own name once the chat
// screen is entered.
export const ui = {
  S: null,
  ME: '',
};

// Later screens hook into these; each hook is a plain function.
export const hooks = {
  // Run once the chat screen is entered.
  entered: [],
  // The password recovery dialog, when one is installed.
  forgot: null,
  // Redraws whatever depends on the server once a new one is saved.
  serverSaved: null,
};
