// The session bus as the platform services ask it: is a given service there at all?
#pragma once

#include <gio/gio.h>

#include <memory>

namespace tolva::platform {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using BusConnection = std::unique_ptr<GDBusConnection, GObjectUnref>;

// The session bus, or null when none answers.
BusConnection session_bus();

enum class BusName {
  kReachable,  // owned, or the bus can start an owner
  kAbsent,     // the bus answered: nobody owns it and nothing can be started for it
  kUnknown,    // the bus did not answer the question
};
BusName bus_name_state(GDBusConnection* conn, const char* name);

}  // namespace tolva::platform
