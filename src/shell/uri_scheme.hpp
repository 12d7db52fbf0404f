// The program's own URI scheme: serves the files of the asset bundle, decompressed, with the
// content security policy on every HTML page.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace tolva {

// Registers the scheme on `context` as secure, display-isolated and CORS-enabled, so the page is
// a secure context with a persistent origin that no other page can load. Call before any web
// view exists.
void register_bundle_scheme(WebKitWebContext* context, const std::string& scheme,
                            const std::string& csp);

// The page origin of a scheme, e.g. "tolva://localhost".
std::string bundle_origin(const std::string& scheme);

}  // namespace tolva
