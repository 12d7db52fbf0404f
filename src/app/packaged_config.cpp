/*
 * Builds the one Config the shell starts from, out of literals, the name and version constants and
 * the update key of the build. content_security_policy joins its directives into a single string,
 * which generate_context stores beside the window to open at start.
 */
#include "app/packaged_config.hpp"

#include <array>
#include <utility>

#include "core/names.hpp"
#include "core/version.hpp"

namespace tolva {

std::string content_security_policy(std::string_view emoji_origin) {
  std::string images = "'self' data: blob:";
  if (!emoji_origin.empty()) images += " " + std::string(emoji_origin);
  // Commands travel through the web view's own message channel, so "connect-src" needs no
  // http origin for them.
  const std::array<std::pair<std::string_view, std::string>, 12> directives{{
      {"default-src", "'self'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", images},
      {"media-src", "'self' data: blob:"},
      {"font-src", "'self' data:"},
      {"connect-src", "'self' ipc: blob: data:"},
      {"worker-src", "'self' blob:"},
      {"object-src", "'none'"},
      {"base-uri", "'none'"},
      {"form-action", "'none'"},
      {"frame-ancestors", "'none'"},
  }};
  std::string out;
  // The separator goes in front of all but the first directive, so the result reads "default-src
  // 'self'; script-src 'self'; ..." with no semicolon at the end.
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += std::string(name) + " " + sources;
  }
  return out;
}

std::string_view packaged_update_key() { return TOLVA_UPDATE_KEY; }

Config generate_context() {
  // Fields not set here, such as resizable and closable, keep the defaults of WindowConfig.
  WindowConfig main;
  main.label = "main";
  main.page = "/index.html";
  main.title = std::string(names::kWindowTitle);
  main.width = 1280;
  main.height = 800;
  main.min_width = 900;
  main.min_height = 560;
  main.centered = true;
  main.decorations = false;
  main.background = "#0d0507";
  main.visible = true;
  main.focus = true;
  main.shadow = true;
  main.zoom_hotkeys = false;

  Config c;
  c.product_name = std::string(names::kProduct);
  c.version = std::string(kVersion);
  c.identifier = std::string(names::kIdentifier);
  c.description = std::string(names::kProduct) + " — защищённый мессенджер";
  // Start-up opens windows.front() as the main window, so this entry must stay first.
  c.windows.push_back(std::move(main));
  c.csp = content_security_policy();
  c.scheme = "tolva";
  c.dev_url = "http://127.0.0.1:5173";
  c.frontend_dist = "../dist";
  c.update_key = std::string(packaged_update_key());
  return c;
}

}  // namespace tolva
