// The page's main module: host bridge, messaging core, vault and app controller load from here,
// in a fixed order.
/* global __TOLVA_DEV_BRIDGE__ */
import { startApp } from './app/startup.js';
import { AppController, publishPageApi } from './app/controller.js';
import { installLazyLinks } from './app/lazy_links.js';

const app = startApp(window, {
  createController: (host) => new AppController(host),
  publishPageApi: (pageApi, context) => publishPageApi(pageApi, context.controller, context.win),
  installLazyLinks: (context) => installLazyLinks(context),
});

// Development and test builds only: a handle for the page tests.
if (typeof __TOLVA_DEV_BRIDGE__ !== 'undefined' && __TOLVA_DEV_BRIDGE__) {
  window.__tolvaDev = { host: app.host, platform: app.platform, bridge: app.bridge };
}
