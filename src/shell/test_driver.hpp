// Test builds only (TOLVA_TEST_HOOKS): lets a test drive the pages. Each line on standard input
// is {"id": n, "label": "main", "js": "<async function body>"}; each answer is one line
// {"id": n, "ok": value} or {"id": n, "err": text} on standard output, as is
// {"load": label} whenever a window's page finished loading. The shipped program has none of this.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace tolva {
class PageBridge;
}

namespace tolva::test_driver {

void watch_view(const std::string& label, WebKitWebView* view);
void start();

// `--automation`: WebKitWebDriver may drive the program. Every view is made controlled by
// automation, and a session that asks for a browsing context gets the main window's view
// (`main_view` makes the main window when it does not exist yet).
void allow_automation(WebKitWebContext* context, PageBridge& bridge,
                      std::function<WebKitWebView*()> main_view);

}  // namespace tolva::test_driver
