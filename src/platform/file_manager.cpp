/*
 * Turns the path into a file URI and sends it in a one-way D-Bus message, provided the file
 * manager's name is reachable. True means the message was sent, not that a window opened.
 */
#include "platform/file_manager.hpp"

#include <gio/gio.h>

#include <memory>

#include "platform/session_bus.hpp"

namespace tolva::platform {
namespace {

constexpr const char* kName = "org.freedesktop.FileManager1";

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

}  // namespace

bool show_item_in_file_manager(const std::string& path) {
  auto conn = session_bus();
  if (!conn || bus_name_state(conn.get(), kName) != BusName::kReachable) return false;

  GError* raw = nullptr;
  std::unique_ptr<gchar, GFree> uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  std::unique_ptr<GError, GErrorFree> err(raw);
  if (!uri) return false;

  std::unique_ptr<GDBusMessage, GObjectUnref> msg(
      g_dbus_message_new_method_call(kName, "/org/freedesktop/FileManager1", kName, "ShowItems"));
  const gchar* uris[] = {uri.get(), nullptr};
  g_dbus_message_set_body(msg.get(), g_variant_new("(^ass)", uris, ""));
  g_dbus_message_set_flags(msg.get(), G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  // GLib expects a null error pointer going in; err already owns any earlier error.
  raw = nullptr;
  const gboolean sent = g_dbus_connection_send_message(
      conn.get(), msg.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, &raw);
  err.reset(raw);
  if (!sent) return false;
  // Sending only queues the message; the flush blocks until it is written out.
  g_dbus_connection_flush_sync(conn.get(), nullptr, nullptr);
  return true;
}

}  // namespace tolva::platform
