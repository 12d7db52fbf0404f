/*
 * Builds a flat dbusmenu tree from the entries and serves it on the given path. Each item carries
 * its id as object data; an activation reaches on_activated, which reads that id back and passes
 * it to the callback. The server is made last, so ok() is true only when every item was built.
 */
#include "shell/tray_menu.hpp"

#include <libdbusmenu-glib/menuitem.h>

namespace tolva {
namespace {

constexpr const char* kIdKey = "tolva-menu-id";

}  // namespace

DbusTrayMenu::DbusTrayMenu(std::string path, std::span<const TrayMenuEntry> entries,
                           OnChosen chosen)
    : path_(std::move(path)), chosen_(std::move(chosen)), root_(dbusmenu_menuitem_new()) {
  if (!root_) return;
  for (const TrayMenuEntry& e : entries) {
    GObjectPtr<DbusmenuMenuitem> item(dbusmenu_menuitem_new());
    if (!item) return;
    dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL, e.label);
    // Only the pointer is stored, so the id text must outlive the item; tray.cpp passes string
    // literals.
    g_object_set_data(G_OBJECT(item.get()), kIdKey, const_cast<char*>(e.id));
    g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&on_activated),
                     this);
    dbusmenu_menuitem_child_append(root_.get(), item.get());  // the root keeps its own reference
  }
  server_.reset(dbusmenu_server_new(path_.c_str()));
  if (server_) dbusmenu_server_set_root(server_.get(), root_.get());
}

DbusTrayMenu::~DbusTrayMenu() {
  if (!root_) return;
  // Other references may keep the items alive after this object, and their handlers hold a raw
  // this.
  for (GList* c = dbusmenu_menuitem_get_children(root_.get()); c != nullptr; c = c->next) {
    g_signal_handlers_disconnect_by_data(c->data, this);
  }
}

void DbusTrayMenu::on_activated(DbusmenuMenuitem* item, guint, gpointer data) {
  auto* self = static_cast<DbusTrayMenu*>(data);
  if (const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey))) {
    if (self->chosen_) self->chosen_(id);
  }
}

}  // namespace tolva
