// The one web context of the program: its storage, its web-process sandbox and the bundle scheme.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "packaged_config.hpp"

namespace tolva {

struct WebContext {
  WebKitWebContext* context = nullptr;
  bool sandboxed = false;
};

// Creates the context before any web view exists. The web processes run in the bubblewrap
// sandbox whenever it can start on this machine.
WebContext create_web_context(const Config& config);

// Whether bubblewrap can create the namespaces the web-process sandbox needs here.
bool sandbox_available();

}  // namespace tolva
