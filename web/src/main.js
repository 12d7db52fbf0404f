// The page's main module: host bridge, messaging core, vault and app controller load from here,
// in a fixed order.
/* global __TOLVA_DEV_BRIDGE__ */
import { startApp } from './app/startup.js';
import { AppController, publishPageApi } from './app/controller.js';
import { installLazyLinks } from './app/lazy_links.js';
import { publishSaveReveal } from './app/save_reveal.js';
import { installNotifyWindows } from './bridge/notify_windows.js';

// A page whose storage is refused still saves files; it only remembers none of them.
function localStorageOf(win) {
  try {
    return win.localStorage;
  } catch {
    return null;
  }
}

const app = startApp(window, {
  createController: (host) => new AppController(host),
  publishPageApi: (pageApi, context) => {
    publishPageApi(pageApi, context.controller, context.win);
    publishSaveReveal(pageApi, context.controller, localStorageOf(context.win));
  },
  installNotifications: (context) => installNotifyWindows(context.win, context),
  installLazyLinks: (context) => installLazyLinks(context),
});

// Development and test builds only: a handle for the page tests.
if (typeof __TOLVA_DEV_BRIDGE__ !== 'undefined' && __TOLVA_DEV_BRIDGE__) {
  window.__tolvaDev = { host: app.host, platform: app.platform, bridge: app.bridge, controller: app.controller };
}
