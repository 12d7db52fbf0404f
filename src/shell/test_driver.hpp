// Test builds only (TOLVA_TEST_HOOKS): lets a test drive the pages. Each line on standard input
// is {"id": n, "label": "main", "js": "<async function body>"}; each answer is one line
// {"id": n, "ok": value} or {"id": n, "err": text} on standard output, as is
// {"load": label} whenever a window's page finished loading. The shipped program has none of this.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace tolva::test_driver {

void watch_view(const std::string& label, WebKitWebView* view);
void start();

}  // namespace tolva::test_driver
