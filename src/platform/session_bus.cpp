/*
 * Asks the bus daemon whether a service name is owned or could be started. Both questions go
 * through bus_call, where a failed call becomes a null reply and then nullopt, so that
 * bus_name_state can tell "no" from "no answer".
 */
#include "platform/session_bus.hpp"

#include <cstring>
#include <optional>

namespace tolva::platform {
namespace {

constexpr int kQueryTimeoutMs = 1000;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A reply whose type differs from `type` also comes back as null, so callers can unpack it without
// checking.
Variant bus_call(GDBusConnection* conn, const char* method, GVariant* params, const char* type) {
  GError* raw = nullptr;
  Variant reply(g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, params,
      G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, kQueryTimeoutMs, nullptr, &raw));
  std::unique_ptr<GError, GErrorFree> err(raw);
  return reply;
}

std::optional<bool> has_owner(GDBusConnection* conn, const char* name) {
  auto owned = bus_call(conn, "NameHasOwner", g_variant_new("(s)", name), "(b)");
  if (!owned) return std::nullopt;
  gboolean has = FALSE;
  g_variant_get(owned.get(), "(b)", &has);
  return has != FALSE;
}

std::optional<bool> is_activatable(GDBusConnection* conn, const char* name) {
  auto names = bus_call(conn, "ListActivatableNames", nullptr, "(as)");
  if (!names) return std::nullopt;
  GVariantIter* iter = nullptr;
  g_variant_get(names.get(), "(as)", &iter);
  bool found = false;
  const gchar* each = nullptr;
  // "&s" lends a pointer into the reply, so `each` is not freed and is valid only while `names`
  // lives.
  while (g_variant_iter_next(iter, "&s", &each)) {
    if (std::strcmp(each, name) == 0) found = true;
  }
  g_variant_iter_free(iter);
  return found;
}

}  // namespace

BusConnection session_bus() {
  GError* raw = nullptr;
  BusConnection conn(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  std::unique_ptr<GError, GErrorFree> err(raw);
  return conn;
}

BusName bus_name_state(GDBusConnection* conn, const char* name) {
  const auto owned = has_owner(conn, name);
  if (owned == true) return BusName::kReachable;
  const auto startable = is_activatable(conn, name);
  if (startable == true) return BusName::kReachable;
  // Absence needs two clear answers: false and nullopt give kUnknown, false and false give
  // kAbsent.
  if (owned.has_value() && startable.has_value()) return BusName::kAbsent;
  return BusName::kUnknown;
}

}  // namespace tolva::platform
