#include "shell/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <string>

#include "core/names.hpp"

namespace tolva {
namespace {

TrayHooks& hooks() {
  static TrayHooks h;
  return h;
}

GtkWidget* build_menu() {
  GtkWidget* menu = gtk_menu_new();
  const std::string open_label = "Открыть " + std::string(names::kApp);
  GtkWidget* open = gtk_menu_item_new_with_label(open_label.c_str());
  GtkWidget* quit = gtk_menu_item_new_with_label("Выйти");
  g_signal_connect(open, "activate",
                   G_CALLBACK(+[](GtkMenuItem*, gpointer) { hooks().show_main(); }), nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) { hooks().quit(); }),
                   nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), open);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_widget_show_all(menu);
  g_object_set_data(G_OBJECT(menu), "open-item", open);
  return menu;
}

// A StatusNotifierItem host is running on the session bus.
bool status_notifier_host() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
  gboolean owned = FALSE;
  if (r != nullptr) {
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
  }
  g_object_unref(bus);
  return owned;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// The XEmbed tray icon reports each button by itself, so the left-button release can show the
// window and the menu can stay on the right button.
std::string setup_status_icon(GdkPixbuf* icon, GtkWidget* menu) {
  GtkStatusIcon* status = gtk_status_icon_new_from_pixbuf(icon);
  if (status == nullptr) return "cannot create the tray icon";
  const std::string app(names::kApp);
  gtk_status_icon_set_name(status, std::string(names::kTrayIcon).c_str());
  gtk_status_icon_set_title(status, app.c_str());
  gtk_status_icon_set_tooltip_text(status, app.c_str());
  g_signal_connect(status, "button-release-event",
                   G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* e, gpointer) -> gboolean {
                     if (e->button == GDK_BUTTON_PRIMARY) hooks().show_main();
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(status, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer m) {
                     gtk_menu_popup_at_pointer(GTK_MENU(m), nullptr);
                   }),
                   menu);
  gtk_status_icon_set_visible(status, TRUE);
  return {};
}
G_GNUC_END_IGNORE_DEPRECATIONS

// A StatusNotifierItem shows its menu on the host's own gestures and gives the program no
// left-button event; "Открыть Tolva" stays the first item and the secondary (middle) click
// activates it.
std::string setup_indicator(const std::string& icon_path, GtkWidget* menu) {
  AppIndicator* ind = app_indicator_new(std::string(names::kTrayIcon).c_str(), icon_path.c_str(),
                                        APP_INDICATOR_CATEGORY_COMMUNICATIONS);
  if (ind == nullptr) return "cannot create the tray icon";
  app_indicator_set_title(ind, std::string(names::kApp).c_str());
  app_indicator_set_menu(ind, GTK_MENU(menu));
  app_indicator_set_secondary_activate_target(
      ind, GTK_WIDGET(g_object_get_data(G_OBJECT(menu), "open-item")));
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

}  // namespace

std::string setup_tray(GdkPixbuf* icon, const std::string& icon_path, TrayHooks h) {
  if (icon == nullptr) return "значок приложения";
  hooks() = std::move(h);
  GtkWidget* menu = build_menu();
  if (menu == nullptr) return "cannot create the tray menu";
  // The icon and its menu live until the process ends.
  if (status_notifier_host() && !icon_path.empty()) return setup_indicator(icon_path, menu);
  return setup_status_icon(icon, menu);
}

}  // namespace tolva
