// Everything the shell knows about the application, fixed at build time: identity, the window
// opened at start, the content security policy of the pages and which windows may drive
// themselves through the page API.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolva {

struct WindowConfig {
  std::string label;
  std::string page;  // path inside the bundle
  std::string title;
  int width = 0;  // logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centered = false;
  bool decorations = true;
  std::string background;  // "#rrggbb", opaque
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool all_workspaces = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool content_protected = false;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool browser_shortcuts = true;
  bool incognito = false;
  bool scripts = true;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::vector<WindowConfig> windows;
  std::string csp;
  std::string scheme;  // the page origin is <scheme>://localhost
  std::string dev_url;
  std::string frontend_dist;
  // The publisher's Ed25519 public key in base64 that updates must be signed with; empty when
  // the build names none, and then no update is ever installed.
  std::string update_key;
};

// The update key the program was built with (TOLVA_UPDATE_KEY), or empty.
std::string_view packaged_update_key();

// The https origin of the service that serves the animated emoji pictures, a setting of the
// build (TOLVA_EMOJI_IMAGE_ORIGIN). Empty by default: then no outside image is allowed at all.
#ifndef TOLVA_EMOJI_IMAGE_ORIGIN
#define TOLVA_EMOJI_IMAGE_ORIGIN ""
#endif
inline constexpr std::string_view kEmojiImageOrigin = TOLVA_EMOJI_IMAGE_ORIGIN;

// The policy sent with every served page, directive by directive in its fixed order; the emoji
// origin joins "img-src" only when there is one.
std::string content_security_policy(std::string_view emoji_origin = kEmojiImageOrigin);

// Builds the whole configuration. Called once, on its own thread, at start-up.
Config generate_context();

}  // namespace tolva
