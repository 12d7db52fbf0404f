#include "platform/file_manager.hpp"

#include <gio/gio.h>

#include <cstring>
#include <memory>

namespace tolva::platform {
namespace {

constexpr const char* kName = "org.freedesktop.FileManager1";
constexpr int kQueryTimeoutMs = 1000;

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

using Variant = std::unique_ptr<GVariant, VariantUnref>;

Variant bus_call(GDBusConnection* conn, const char* method, GVariant* params, const char* type) {
  GError* raw = nullptr;
  Variant reply(g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", method, params,
                                            G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE,
                                            kQueryTimeoutMs, nullptr, &raw));
  std::unique_ptr<GError, ErrorFree> err(raw);
  return reply;
}

bool name_reachable(GDBusConnection* conn) {
  if (auto owned = bus_call(conn, "NameHasOwner", g_variant_new("(s)", kName), "(b)")) {
    gboolean has = FALSE;
    g_variant_get(owned.get(), "(b)", &has);
    if (has) return true;
  }
  auto names = bus_call(conn, "ListActivatableNames", nullptr, "(as)");
  if (!names) return false;
  GVariantIter* iter = nullptr;
  g_variant_get(names.get(), "(as)", &iter);
  bool found = false;
  const gchar* name = nullptr;
  while (g_variant_iter_next(iter, "&s", &name)) {
    if (std::strcmp(name, kName) == 0) found = true;
  }
  g_variant_iter_free(iter);
  return found;
}

}  // namespace

bool show_item_in_file_manager(const std::string& path) {
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, GObjectUnref> conn(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  std::unique_ptr<GError, ErrorFree> err(raw);
  if (!conn || !name_reachable(conn.get())) return false;

  raw = nullptr;
  std::unique_ptr<gchar, GFree> uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  err.reset(raw);
  if (!uri) return false;

  std::unique_ptr<GDBusMessage, GObjectUnref> msg(g_dbus_message_new_method_call(
      kName, "/org/freedesktop/FileManager1", kName, "ShowItems"));
  const gchar* uris[] = {uri.get(), nullptr};
  g_dbus_message_set_body(msg.get(), g_variant_new("(^ass)", uris, ""));
  g_dbus_message_set_flags(msg.get(), G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  raw = nullptr;
  const gboolean sent = g_dbus_connection_send_message(
      conn.get(), msg.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, &raw);
  err.reset(raw);
  if (!sent) return false;
  g_dbus_connection_flush_sync(conn.get(), nullptr, nullptr);
  return true;
}

}  // namespace tolva::platform
