#include "shell/tray.hpp"

#include <gtk/gtk.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/names.hpp"
#include "shell/status_notifier.hpp"
#include "shell/tray_menu.hpp"

namespace tolva {
namespace {

struct MenuItem {
  TrayMenuEntry entry;
  std::function<void()> TrayHooks::*action;
};

// The one menu, the same in every kind of tray, in this order.
constexpr MenuItem kMenu[] = {
    {{"open", "Открыть Tolva"}, &TrayHooks::show_main},
    {{"quit", "Выйти"}, &TrayHooks::quit},
};
constexpr auto kMenuEntries = [] {
  std::array<TrayMenuEntry, std::size(kMenu)> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = kMenu[i].entry;
  return out;
}();
constexpr const char* kMenuPath = "/MenuBar";

// The icon and its menu live until the process ends.
struct Tray {
  TrayHooks hooks;
  GtkWidget* menu = nullptr;   // owned by GTK as a toplevel
  GObjectPtr<GdkPixbuf> icon;  // for the stand-in icon, should the watcher refuse the item
  std::unique_ptr<DbusTrayMenu> dbus_menu;
  std::unique_ptr<StatusNotifierItem> item;
};

Tray& tray() {
  static Tray t;
  return t;
}

// The menu handler: any id that is not one of ours is ignored.
void on_menu_item(std::string_view id) {
  for (const MenuItem& m : kMenu) {
    if (id == m.entry.id && tray().hooks.*m.action) (tray().hooks.*m.action)();
  }
}

GtkWidget* build_menu() {
  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) return nullptr;
  for (const MenuItem& m : kMenu) {
    GtkWidget* item = gtk_menu_item_new_with_label(m.entry.label);
    if (item == nullptr) return nullptr;
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer id) {
                       on_menu_item(static_cast<const char*>(id));
                     }),
                     const_cast<char*>(m.entry.id));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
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
                     if (e->button == GDK_BUTTON_PRIMARY) tray().hooks.show_main();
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

// A panel that asks the item for its menu (instead of drawing the exported one) gives the spot.
void popup_menu_at(int x, int y) {
  GdkWindow* root = gdk_get_default_root_window();
  const GdkRectangle spot{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(tray().menu), root, &spot, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
}

// The watcher refused the item: the panel would show nothing, so the XEmbed icon stands in.
void fall_back_to_status_icon() {
  tray().item.reset();
  tray().dbus_menu.reset();
  if (auto err = setup_status_icon(tray().icon.get(), tray().menu); !err.empty()) {
    std::fprintf(stderr, "the tray icon could not be shown: %s\n", err.c_str());
  }
}

// The StatusNotifierItem with its dbusmenu: the panel reports the left click as Activate, so
// the click shows the window and the menu stays on the right button.
std::string setup_status_notifier(GdkPixbuf* icon, const std::string& icon_path) {
  Tray& t = tray();
  t.dbus_menu = std::make_unique<DbusTrayMenu>(kMenuPath, kMenuEntries, &on_menu_item);
  if (!t.dbus_menu->ok()) return "cannot create the tray menu";
  StatusNotifierSpec spec;
  spec.id = names::kTrayIcon;
  spec.category = "Communications";
  spec.title = names::kApp;
  spec.tooltip = names::kApp;
  spec.icon_name = icon_path;
  spec.icon = icon;
  spec.menu_path = t.dbus_menu->path();
  spec.activate = [] { tray().hooks.show_main(); };
  spec.context_menu = &popup_menu_at;
  spec.not_shown = [] { g_idle_add_once([](gpointer) { fall_back_to_status_icon(); }, nullptr); };
  std::string error;
  t.item = StatusNotifierItem::start(std::move(spec), error);
  return error;
}

}  // namespace

std::string setup_tray(GdkPixbuf* icon, const std::string& icon_path, TrayHooks h) {
  if (icon == nullptr) return "значок приложения";
  Tray& t = tray();
  t.hooks = std::move(h);
  t.icon.reset(GDK_PIXBUF(g_object_ref(icon)));
  t.menu = build_menu();
  if (t.menu == nullptr) return "cannot create the tray menu";
  if (status_notifier_host_present() && setup_status_notifier(icon, icon_path).empty()) return {};
  t.item.reset();
  t.dbus_menu.reset();
  return setup_status_icon(icon, t.menu);
}

}  // namespace tolva
