// The one web context of the program: its storage, its web-process sandbox and the bundle scheme.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace tolva {

struct WebContext {
  WebKitWebContext* context = nullptr;
  bool sandboxed = false;
};

// What the context is made from: the application's identifier names its storage folders; the
// bundle is served on `scheme` with `csp` on every page.
struct WebContextConfig {
  std::string identifier;
  std::string scheme;
  std::string csp;
};

// Creates the context before any web view exists. The web processes run in the bubblewrap
// sandbox whenever it can start on this machine.
WebContext create_web_context(const WebContextConfig& config);

// Whether bubblewrap can create the namespaces the web-process sandbox needs here. When it cannot,
// says so in one line on standard error: the web process then runs unsandboxed.
bool sandbox_available();

// Why `program` (a name looked up in PATH, or a path) cannot start the sandbox's namespaces here,
// or nothing when it can.
std::optional<std::string> sandbox_unavailable_reason(const std::string& program);

}  // namespace tolva
