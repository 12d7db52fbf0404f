// The main module's load order. Later layers join through the hooks; the order itself is fixed
// here.
import { createHostBridge, shellInternals, showNoShellError, NoShellBridge } from '../bridge/host_bridge.js';
import { routeNetEvents, Platform } from '../bridge/platform.js';
import { Host } from '../bridge/host.js';
import { LogFile } from '../bridge/log.js';
import { nativeCommands } from '../bridge/native.js';
import { installWindowShim, installCloseHandler, installTitleBarDrag, announceWhenReady } from '../bridge/window_shim.js';

// hooks: createController(host), publishPageApi(pageApi, context), installLazyLinks(context),
// installNotifications(context), runSelfTest(context); each optional.
export function startApp(win, hooks = {}, options = {}) {
  const doc = win.document;

  // 1. The inside-shell flag picks the bridge's form.
  const shell = shellInternals(win);
  const inside = Boolean(shell);
  const bridge = options.bridge ?? createHostBridge(shell, options);
  if (bridge instanceof NoShellBridge) showNoShellError(doc);

  // 2. Native events reach their connections.
  const routes = routeNetEvents(bridge);

  // 3. The two adapters.
  const platform = new Platform(bridge, routes);
  const native = nativeCommands(bridge);
  const log = new LogFile({
    readText: native.fs_read_text,
    writeText: native.fs_write_text,
    rename: native.fs_rename,
  });
  const host = new Host(bridge, platform, log);
  const context = { win, doc, shell, inside, bridge, routes, platform, host };

  // 4. The one app controller.
  context.controller = hooks.createController ? hooks.createController(host) : null;

  // 5. The page API.
  const pageApi = { canReveal: inside };
  hooks.publishPageApi?.(pageApi, context);
  win.__ombrel = pageApi;

  // 6. Lazy file links.
  hooks.installLazyLinks?.(context);

  // 7. The window shim, in both forms.
  const api = installWindowShim(win, { shell, bridge });
  context.windowApi = api;

  // 8. Inside the shell: notification windows, the close request and the title bar.
  if (inside) {
    hooks.installNotifications?.(context);
    installCloseHandler(win, bridge, api);
    installTitleBarDrag(doc, shell, api);
  }

  // 9. The shim's announcement.
  announceWhenReady(win, doc);

  // 10. Inside the shell: the self-test, when the native side hands a plan.
  if (inside && hooks.runSelfTest) {
    native
      .app_selftest()
      .then((plan) => {
        if (plan) return hooks.runSelfTest(plan, context);
        return undefined;
      })
      // The driver reports its own failures in its report file.
      .catch(() => {});
  }

  return context;
}
