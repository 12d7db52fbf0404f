// The tray menu for panels that draw it themselves: exported over com.canonical.dbusmenu on the
// session bus, beside the tray icon that names its path.
#pragma once

#include <libdbusmenu-glib/server.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "shell/glib_ptr.hpp"

namespace tolva {

struct TrayMenuEntry {
  const char* id;
  const char* label;
};

class DbusTrayMenu {
 public:
  using OnChosen = std::function<void(std::string_view id)>;

  // The items appear in the order given; `chosen` gets the id of the item the user picked.
  DbusTrayMenu(std::string path, std::span<const TrayMenuEntry> entries, OnChosen chosen);
  ~DbusTrayMenu();
  DbusTrayMenu(const DbusTrayMenu&) = delete;
  DbusTrayMenu& operator=(const DbusTrayMenu&) = delete;

  bool ok() const { return server_ != nullptr; }
  const std::string& path() const { return path_; }

 private:
  static void on_activated(DbusmenuMenuitem* item, guint timestamp, gpointer data);

  std::string path_;
  OnChosen chosen_;
  GObjectPtr<DbusmenuMenuitem> root_;
  GObjectPtr<DbusmenuServer> server_;
};

}  // namespace tolva
