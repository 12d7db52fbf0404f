// A stand-in for a panel's StatusNotifierWatcher on a private session bus: it owns the watcher's
// name, says that a host is present and prints each item registration as a JSON line. It ends
// when its standard input closes, so it never outlives the test that started it.
//   --refuse   answer every registration with an error
//   --no-host  say that no host is present
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// GDBus checks incoming calls against this description, so on_method sees only the two methods
// declared here, each with one string. The values on_property returns must keep the types given
// here.
constexpr const char* kXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

// Set up by main before the loop runs and read by the callbacks. It is global because the
// callbacks are plain function pointers and can capture nothing.
struct Stub {
  bool refuse = false;
  bool host = true;
  GMainLoop* loop = nullptr;
  GDBusNodeInfo* node = nullptr;
};
Stub stub;

void print_json(const char* key, const char* value, const char* sender) {
  // Escaping keeps a quote or backslash in the value from ending its JSON string early. A null
  // sender, as in the "ready" and "lost" lines, prints as an empty string.
  std::unique_ptr<char, decltype(&g_free)> v(g_strescape(value, nullptr), &g_free);
  std::unique_ptr<char, decltype(&g_free)> s(g_strescape(sender ? sender : "", nullptr), &g_free);
  std::printf("{\"%s\":\"%s\",\"sender\":\"%s\"}\n", key, v.get(), s.get());
  // Output to a pipe is buffered in blocks; without the flush a test waiting for this line would
  // not see it yet.
  std::fflush(stdout);
}

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
               const gchar* method, GVariant* params, GDBusMethodInvocation* call, gpointer) {
  const gchar* service = nullptr;
  // "&s" borrows the string from params, so it must not be freed. Unpacking before the method is
  // known works because both methods take a single string.
  g_variant_get(params, "(&s)", &service);
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    print_json(stub.refuse ? "refused" : "registered", service, sender);
    if (stub.refuse) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed",
                                                 "refused by the test");
      // An invocation takes exactly one answer, and giving it consumes the invocation, so a
      // refusal must not reach the call below.
      return;
    }
  }
  // Null stands for an empty reply. RegisterStatusNotifierHost comes straight here and prints
  // nothing.
  g_dbus_method_invocation_return_value(call, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                      GError**, gpointer) {
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) {
    return g_variant_new_boolean(stub.host);
  }
  if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // The one property left is the list of items, which stays empty even after registrations.
  return g_variant_new_strv(nullptr, 0);
}

// Called once the bus is connected but before the name is requested, so the object is already
// there when clients see the name appear.
void on_bus(GDBusConnection* bus, const gchar*, gpointer) {
  static const GDBusInterfaceVTable vtable{&on_method, &on_property, nullptr, {}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", stub.node->interfaces[0],
                                    &vtable, nullptr, nullptr, nullptr);
}

void on_name(GDBusConnection*, const gchar* name, gpointer) { print_json("ready", name, nullptr); }

// With DO_NOT_QUEUE this also runs when another process already owns the name, and when the bus
// cannot be reached. Status 2 sets that apart from the normal end with 0.
void on_lost(GDBusConnection*, const gchar* name, gpointer) {
  print_json("lost", name, nullptr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--refuse") == 0) stub.refuse = true;
    if (std::strcmp(argv[i], "--no-host") == 0) stub.host = false;
  }
  // Must be parsed before the name is requested, since on_bus reads its first interface.
  stub.node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  stub.loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                 G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, &on_bus, &on_name, &on_lost, nullptr,
                 nullptr);
  g_unix_fd_add(
      STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint fd, GIOCondition, gpointer) -> gboolean {
        char buf[256];
        // Bytes that arrive are discarded and the watch goes on; 0 at end of input, or an error,
        // ends the loop.
        if (read(fd, buf, sizeof buf) > 0) return G_SOURCE_CONTINUE;
        g_main_loop_quit(stub.loop);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  g_main_loop_run(stub.loop);
  return 0;
}
