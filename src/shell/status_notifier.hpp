// The tray icon as a StatusNotifierItem of our own on the session bus. The panel reports a left
// click as Activate and a right click as ContextMenu (or draws the exported menu itself), and it
// shows our tooltip; an indicator library in between would turn the left click into the menu.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/glib_ptr.hpp"

namespace tolva {

struct StatusNotifierSpec {
  std::string id;
  std::string category;
  std::string title;
  std::string tooltip;
  std::string icon_name;           // a file path or a theme name; may be empty
  GdkPixbuf* icon = nullptr;       // sent as pixels too, for panels that cannot read the file
  std::string menu_path;           // the dbusmenu object on the same connection
  std::function<void()> activate;  // the primary (left) click
  std::function<void(int x, int y)> context_menu;  // the panel asks us to show the menu
  std::function<void()> not_shown;  // the watcher refused or dropped the first registration
};

// A watcher with at least one host is on the session bus, so a registered item is shown.
bool status_notifier_host_present();

class StatusNotifierItem {
 public:
  // Exports the item, takes its bus name and registers it with the watcher (again whenever the
  // watcher comes back). Gives nullptr and an error text when the item cannot be exported.
  static std::unique_ptr<StatusNotifierItem> start(StatusNotifierSpec spec, std::string& error);
  explicit StatusNotifierItem(StatusNotifierSpec spec);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

 private:
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant*, GDBusMethodInvocation*, gpointer);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GError**, gpointer);
  static void on_watcher(GDBusConnection*, const gchar*, const gchar*, gpointer);
  static void on_registered(GObject*, GAsyncResult*, gpointer);

  StatusNotifierSpec spec_;
  std::string bus_name_;
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GCancellable> cancel_;
  GVariantPtr pixmap_;
  guint object_id_ = 0;
  guint watch_id_ = 0;
  bool owns_name_ = false;
  bool answered_ = false;
};

}  // namespace tolva
