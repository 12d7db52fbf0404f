// A WebSocket that presents itself with a page's origin, for node code that speaks to the
// development bridge as a page would. Node 20 has no WebSocket of its own; this is the one
// bundled with the page tests' browser driver.
import { createRequire } from 'node:module';

const { ws: WebSocket } = createRequire(import.meta.url)('../../node_modules/playwright-core/lib/utilsBundle.js');

export function pageSocketClass(origin) {
  return class PageSocket extends WebSocket {
    constructor(url) {
      super(url, { origin });
    }
  };
}
