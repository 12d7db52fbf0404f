/*
 * Puts an icon in the desktop's tray by exporting an object on the session bus and answering what
 * panels ask of it. start builds the item in a fixed order: connection, object, bus name, then a
 * watch that registers the name whenever a watcher appears. After that the main loop drives it
 * through static callbacks that receive the item as a raw pointer, so it must stay at one address
 * until its destructor has detached them. Property reads are served from spec_ and from a pixmap
 * converted once at construction, and clicks go out through the functions in spec_.
 * status_notifier_host_present is a separate blocking check that needs no item.
 */
#include "shell/status_notifier.hpp"

#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace tolva {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Bounds each blocking call made through bus_call, which holds up the calling thread. Registration
// is asynchronous and can afford the longer limit below.
constexpr int kBusTimeoutMs = 500;
constexpr int kRegisterTimeoutMs = 5000;

// What panels read and call; the item never changes, so it declares no change signals.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  </interface>
</node>)xml";

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* n) const { g_dbus_node_info_unref(n); }
};

// Gives null on an error, a timeout or a reply of another type, and drops the reason, so callers
// can only tell that there was no usable answer. A floating params is consumed by the call.
GVariantPtr bus_call(GDBusConnection* bus, const char* name, const char* path, const char* iface,
                     const char* method, GVariant* params, const char* reply_type) {
  GError* raw = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(bus, name, path, iface, method, params,
                                                G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                kBusTimeoutMs, nullptr, &raw));
  GErrorPtr err(raw);
  return reply;
}

GVariantPtr daemon_call(GDBusConnection* bus, const char* method, GVariant* params,
                        const char* reply_type) {
  return bus_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  method, params, reply_type);
}

// The icon as the protocol carries it: ARGB32 in network byte order, one entry per size.
GVariantPtr pixmap_of(GdkPixbuf* icon) {
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE("a(iiay)"));
  // A missing icon, or one that is not 8-bit RGB, skips the conversion and yields an empty array,
  // which is still a valid value for the property.
  const int channels = icon ? gdk_pixbuf_get_n_channels(icon) : 0;
  if (icon && gdk_pixbuf_get_colorspace(icon) == GDK_COLORSPACE_RGB &&
      gdk_pixbuf_get_bits_per_sample(icon) == 8 && channels >= 3) {
    const int w = gdk_pixbuf_get_width(icon);
    const int h = gdk_pixbuf_get_height(icon);
    const int stride = gdk_pixbuf_get_rowstride(icon);
    const bool alpha = gdk_pixbuf_get_has_alpha(icon);
    const guchar* pixels = gdk_pixbuf_read_pixels(icon);
    std::vector<guchar> argb(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Rows may be padded, so the source steps by stride and not by width times channels. With
        // width 5, 3 channels and stride 16, pixel x=2, y=1 is read at 16 + 6 = 22 and written at
        // (5 + 2) * 4 = 28.
        const guchar* s =
            pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * channels;
        guchar* d = &argb[(static_cast<size_t>(y) * w + x) * 4];
        // Alpha moves from last to first: opaque red, ff 00 00 ff in the source, becomes ff ff 00
        // 00. A source without alpha counts as fully opaque.
        d[0] = alpha ? s[3] : 0xff;
        d[1] = s[0];
        d[2] = s[1];
        d[3] = s[2];
      }
    }
    // The byte array is copied into the variant, so argb may go out of scope afterwards.
    g_variant_builder_add(
        &out, "(ii@ay)", w, h,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  // The builder returns a floating reference; sinking it makes the pointer a real owner, as the
  // value is kept for the item's lifetime.
  return GVariantPtr(g_variant_ref_sink(g_variant_builder_end(&out)));
}

}  // namespace

bool status_notifier_host_present() {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  // The bus daemon is asked first because calling a name without an owner could make the bus try
  // to start a service for it.
  auto owned = daemon_call(bus.get(), "NameHasOwner", g_variant_new("(s)", kWatcherName), "(b)");
  gboolean has = FALSE;
  if (owned) g_variant_get(owned.get(), "(b)", &has);
  if (!has) return false;
  // A running watcher is not enough, since it may have no panel to draw icons. Its name serves
  // twice here, as the bus name to call and as the interface that holds the property.
  auto host =
      bus_call(bus.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
               g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), "(v)");
  if (!host) return false;
  GVariant* boxed = nullptr;
  // Unpacking "v" hands over a new reference, which value then owns.
  g_variant_get(host.get(), "(v)", &boxed);
  GVariantPtr value(boxed);
  // The type inside a variant is the sender's choice, and g_variant_get_boolean may only be called
  // on a boolean.
  return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(value.get());
}

// Process 4242 gets the name org.kde.StatusNotifierItem-4242-1. The last part is fixed, so two
// live items in one process would ask for the same name. pixmap_ reads spec_, so spec_ has to be
// declared before it.
StatusNotifierItem::StatusNotifierItem(StatusNotifierSpec spec)
    : spec_(std::move(spec)),
      bus_name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"),
      cancel_(g_cancellable_new()),
      pixmap_(pixmap_of(spec_.icon)) {}

StatusNotifierItem::~StatusNotifierItem() {
  // A registration still in flight now finishes as cancelled, which on_registered recognises
  // before it touches the item. The checks below allow for an item that start gave up on halfway.
  g_cancellable_cancel(cancel_.get());
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  if (object_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), object_id_);
  // The session connection is shared within the process and may outlive the item, so the name has
  // to be released explicitly. No answer is awaited.
  if (owns_name_) {
    g_dbus_connection_call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ReleaseName",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           -1, nullptr, nullptr, nullptr);
  }
}

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::start(StatusNotifierSpec spec,
                                                              std::string& error) {
  // Created on the heap because its address is handed to GDBus as callback data. On each early
  // return below, the destructor undoes the steps taken so far.
  auto item = std::make_unique<StatusNotifierItem>(std::move(spec));
  GError* raw = nullptr;
  item->bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr err(raw);
  if (!item->bus_) {
    error = std::string("no session bus: ") + (err ? err->message : "unknown");
    return nullptr;
  }

  // Step 1: the object, so that it answers as soon as the name is ours.
  raw = nullptr;
  // Needed only until the object is registered; the connection keeps its own reference to the
  // interface description.
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node(g_dbus_node_info_new_for_xml(kItemXml, &raw));
  err.reset(raw);
  if (!node) {
    error = "cannot describe the tray icon";
    return nullptr;
  }
  // There is no setter, as the interface declares its properties read-only.
  static const GDBusInterfaceVTable vtable{&on_method, &on_property, nullptr, {}};
  raw = nullptr;
  item->object_id_ = g_dbus_connection_register_object(
      item->bus_.get(), kItemPath, g_dbus_node_info_lookup_interface(node.get(), kItemInterface),
      &vtable, item.get(), nullptr, &raw);
  err.reset(raw);
  if (item->object_id_ == 0) {
    error = std::string("cannot export the tray icon: ") + (err ? err->message : "unknown");
    return nullptr;
  }

  // Step 2: the well-known name the watcher is given (DBUS_NAME_FLAG_DO_NOT_QUEUE).
  auto got = daemon_call(item->bus_.get(), "RequestName",
                         g_variant_new("(su)", item->bus_name_.c_str(), 4u), "(u)");
  guint32 answer = 0;
  if (got) g_variant_get(got.get(), "(u)", &answer);
  if (answer != 1) {  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
    error = "cannot own the bus name " + item->bus_name_;
    return nullptr;
  }
  // Set only after success, so that the destructor never releases a name the item did not get.
  item->owns_name_ = true;

  // Step 3: register now and whenever the watcher (the panel) starts again.
  item->watch_id_ =
      g_bus_watch_name_on_connection(item->bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &on_watcher, nullptr, item.get(), nullptr);
  return item;
}

void StatusNotifierItem::on_watcher(GDBusConnection* bus, const gchar*, const gchar*,
                                    gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // Asynchronous, so a slow panel does not hold up the main loop. The cancellable is what makes it
  // acceptable to pass self along.
  g_dbus_connection_call(
      bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", self->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kRegisterTimeoutMs, self->cancel_.get(), &on_registered, self);
}

void StatusNotifierItem::on_registered(GObject* bus, GAsyncResult* res, gpointer data) {
  GError* raw = nullptr;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &raw));
  GErrorPtr err(raw);
  // After a cancel the item may already be destroyed, so this test has to come before any use of
  // data.
  if (err && g_error_matches(err.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* self = static_cast<StatusNotifierItem*>(data);
  // Only a failure of the very first answer calls not_shown. If a panel restarts later and refuses
  // the icon, nothing is reported.
  const bool first = !self->answered_;
  self->answered_ = true;
  if (!reply && first && self->spec_.not_shown) self->spec_.not_shown();
}

void StatusNotifierItem::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* method, GVariant* params,
                                   GDBusMethodInvocation* call, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const std::string_view m(method);
  if (m == "Activate") {
    if (self->spec_.activate) self->spec_.activate();
  } else if (m == "ContextMenu") {
    gint32 x = 0, y = 0;
    // GDBus has already checked the arguments against the XML description, so the two integers are
    // there to unpack.
    g_variant_get(params, "(ii)", &x, &y);
    if (self->spec_.context_menu) self->spec_.context_menu(x, y);
  }
  // SecondaryActivate (the middle button) and Scroll are answered and otherwise ignored.
  g_dbus_method_invocation_return_value(call, nullptr);
}

GVariant* StatusNotifierItem::on_property(GDBusConnection*, const gchar*, const gchar*,
                                          const gchar*, const gchar* name, GError** error,
                                          gpointer data) {
  const auto& self = *static_cast<const StatusNotifierItem*>(data);
  using Getter = GVariant* (*)(const StatusNotifierItem&);
  // GDBus takes over one reference to the value a getter returns. New values are floating and are
  // simply consumed, but pixmap_ stays with the item, so its getter must add a reference or the
  // first read would use up the item's own.
  static const struct {
    const char* name;
    Getter get;
  } kProperties[] = {
      {"Category", [](auto& i) { return g_variant_new_string(i.spec_.category.c_str()); }},
      {"Id", [](auto& i) { return g_variant_new_string(i.spec_.id.c_str()); }},
      {"Title", [](auto& i) { return g_variant_new_string(i.spec_.title.c_str()); }},
      {"Status", [](auto&) { return g_variant_new_string("Active"); }},
      {"IconName", [](auto& i) { return g_variant_new_string(i.spec_.icon_name.c_str()); }},
      {"IconPixmap", [](auto& i) { return g_variant_ref(i.pixmap_.get()); }},
      {"ToolTip",
       [](auto& i) {
         // The tooltip text goes in the title place; the icon name, the pixmap list and the longer
         // description stay empty.
         return g_variant_new("(s@a(iiay)ss)", "",
                              g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                              i.spec_.tooltip.c_str(), "");
       }},
      {"ItemIsMenu", [](auto&) { return g_variant_new_boolean(FALSE); }},
      {"Menu", [](auto& i) { return g_variant_new_object_path(i.spec_.menu_path.c_str()); }},
  };
  for (const auto& p : kProperties) {
    if (std::strcmp(p.name, name) == 0) return p.get(self);
  }
  // A null result must come with an error set, because GDBus sends that error back as the answer.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

}  // namespace tolva
