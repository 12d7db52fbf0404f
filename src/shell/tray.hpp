// The tray icon "ombrel" with its two-item menu: "Открыть Tolva" shows the main window, "Выйти"
// ends the program with exit code 0. A left click on the icon shows the window; the menu opens on
// the right button. Where a panel hosts StatusNotifierItems the icon is one of those, else an
// XEmbed tray icon.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <functional>
#include <string>

namespace tolva {

struct TrayHooks {
  std::function<void()> show_main;
  std::function<void()> quit;
};

// Creates the menu and the icon; gives an error text on failure. `icon` is the application's
// default window icon; `icon_path` the same picture as a file of ours, for the tray host.
std::string setup_tray(GdkPixbuf* icon, const std::string& icon_path, TrayHooks hooks);

}  // namespace tolva
