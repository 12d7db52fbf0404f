#include "shell/page_bridge.hpp"

#include <libnotify/notify.h>

#include <cmath>
#include <memory>

#include "core/main_thread.hpp"

namespace tolva {

struct PageBridge::Caller {
  PageBridge* bridge;
  std::string label;
};

namespace {

constexpr const char* kHandler = "tolva";

// A script message reply that is answered once, on the main thread, whichever thread answers.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(ctx_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const Result& r) {
    Json msg = r.is_ok() ? Json{{"ok", r.value()}} : Json{{"err", r.error()}};
    const std::string text = msg.dump(-1, ' ', false, Json::error_handler_t::replace);
    JSCValue* v = jsc_value_new_string(ctx_, text.c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

void answer_on_main(std::shared_ptr<PendingReply> pending, Result r) {
  if (g_main_context_is_owner(g_main_context_default())) {
    pending->answer(r);
    return;
  }
  post_to_main([pending = std::move(pending), r = std::move(r)] { pending->answer(r); });
}

Json xy(int x, int y) { return {{"x", x}, {"y", y}}; }
Json wh(int w, int h) { return {{"width", w}, {"height", h}}; }

Json monitor_json(GdkMonitor* m) {
  if (m == nullptr) return nullptr;
  const int scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle geo{}, work{};
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  const char* model = gdk_monitor_get_model(m);
  return {{"name", model != nullptr ? Json(model) : Json(nullptr)},
          {"position", xy(geo.x * scale, geo.y * scale)},
          {"size", wh(geo.width * scale, geo.height * scale)},
          {"workArea",
           {{"position", xy(work.x * scale, work.y * scale)},
            {"size", wh(work.width * scale, work.height * scale)}}},
          {"scaleFactor", static_cast<double>(scale)}};
}

bool valid_label(const std::string& label) {
  if (label.empty() || label.size() > 64) return false;
  for (const char c : label) {
    if (!(g_ascii_isalnum(c) || c == '-' || c == '_' || c == ':' || c == '/')) return false;
  }
  return true;
}

std::optional<int> int_opt(const Json& opts, const char* key) {
  if (!opts.contains(key) || !opts[key].is_number()) return std::nullopt;
  const double v = opts[key].get<double>();
  if (!std::isfinite(v) || std::abs(v) > 1e6) return std::nullopt;
  return static_cast<int>(std::lround(v));
}

bool bool_opt(const Json& opts, const char* key, bool fallback) {
  return opts.contains(key) && opts[key].is_boolean() ? opts[key].get<bool>() : fallback;
}

}  // namespace

PageBridge::PageBridge(WebKitWebContext* context, std::string origin, Dispatcher& dispatcher,
                       GtkEventSink& sink)
    : context_(context), origin_(std::move(origin)), dispatcher_(dispatcher), sink_(sink) {}

std::optional<std::string> PageBridge::resolve_url(const std::string& url) const {
  const std::string root = origin_ + "/";
  if (url.starts_with(root)) return url;
  if (url.find(':') != std::string::npos || url.starts_with("//")) return std::nullopt;
  return root + (url.starts_with("/") ? url.substr(1) : url);
}

WebKitWebView* PageBridge::create_view(const std::string& label, WebKitWebView* related) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script(kShellApiScript);
  const auto at = script.find("__LABEL__");
  script.replace(at, 9, Json(label).dump());
  // Only pages of our own origin get the internals object.
  const std::string allow = origin_ + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* us =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandler, nullptr);
  auto caller = std::make_unique<Caller>(Caller{this, label});
  g_signal_connect_data(
      ucm, "script-message-with-reply-received::tolva", G_CALLBACK(on_message), caller.release(),
      [](gpointer p, GClosure*) { std::unique_ptr<Caller>(static_cast<Caller*>(p)).reset(); },
      GConnectFlags{});

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "javascript-can-open-windows-automatically", FALSE,
      "enable-developer-extras", FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);
  GObject* obj =
      related != nullptr
          ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                  "user-content-manager", ucm, "settings", settings, nullptr))
          : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                  "user-content-manager", ucm, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  auto* view = WEBKIT_WEB_VIEW(obj);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
        g_printerr("tolva: web process ended (%s)\n",
                   reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory limit");
      }),
      nullptr);
  if (view_hook_) view_hook_(label, view);
  return view;
}

ShellWindow& PageBridge::open_window(const std::string& label, const WindowOptions& opts,
                                     WebKitWebView* related) {
  return windows().add(label, create_view(label, related), opts);
}

// Pages stay inside our own origin: anything else would run with the internals object's rights.
gboolean PageBridge::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* bridge = static_cast<PageBridge*>(self);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string root = bridge->origin_ + "/";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr ||
      (!std::string(uri).starts_with(root) && g_strcmp0(uri, "about:blank") != 0)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer data) {
  auto* caller = static_cast<Caller*>(data);
  PageBridge& self = *caller->bridge;
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  Json msg;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    msg = Json::parse(text, nullptr, false);
    g_free(text);
  }
  if (!msg.is_object() || !msg.contains("op") || !msg["op"].is_string()) {
    pending->answer(Result::err("malformed call"));
    return TRUE;
  }
  const std::string op = msg["op"];
  const auto text_of = [&](const char* key) {
    return msg.contains(key) && msg[key].is_string() ? msg[key].get<std::string>() : std::string();
  };

  if (op == "invoke") {
    const std::string cmd = text_of("cmd");
    const Json args = msg.contains("args") ? msg["args"] : Json::object();
    self.dispatcher_.invoke(cmd, args,
                            [pending](Result r) { answer_on_main(pending, std::move(r)); });
    return TRUE;
  }
  if (op == "emit" || op == "emitTo") {
    const std::string event = text_of("event");
    if (event.empty() || event.starts_with("tolva://")) {
      pending->answer(Result::err("invalid event name"));
      return TRUE;
    }
    const Json payload = msg.contains("payload") ? msg["payload"] : Json(nullptr);
    if (op == "emit") {
      self.sink_.emit(event, payload);
    } else {
      self.sink_.emit_to(text_of("label"), event, payload);
    }
    pending->answer(Result::ok());
    return TRUE;
  }

  // Everything below drives windows: granted to the main and notification windows only.
  ShellWindow* w = windows().find(caller->label);
  if (!window_ops_granted(caller->label) || w == nullptr) {
    pending->answer(Result::err("not allowed"));
    return TRUE;
  }
  if (op == "window") {
    const Json args =
        msg.contains("args") && msg["args"].is_object() ? msg["args"] : Json::object();
    pending->answer(self.window_op(*w, text_of("name"), args));
  } else if (op == "monitor") {
    pending->answer(self.monitors(*w, text_of("which")));
  } else if (op == "createWindow") {
    pending->answer(self.create_window(msg));
  } else if (op == "notify") {
    pending->answer(self.notify(msg));
  } else {
    pending->answer(Result::err("unknown operation " + op));
  }
  return TRUE;
}

Result PageBridge::window_op(ShellWindow& w, const std::string& name, const Json& args) {
  GtkWindow* win = w.window;
  GtkWidget* widget = GTK_WIDGET(win);
  const int scale = gtk_widget_get_scale_factor(widget);
  if (name == "minimize") {
    gtk_window_iconify(win);
  } else if (name == "unminimize") {
    gtk_window_deiconify(win);
  } else if (name == "toggleMaximize") {
    if (w.maximized) {
      gtk_window_unmaximize(win);
    } else {
      gtk_window_maximize(win);
    }
  } else if (name == "show") {
    gtk_widget_show(widget);
  } else if (name == "hide") {
    gtk_widget_hide(widget);
  } else if (name == "setFocus") {
    gtk_window_present(win);
  } else if (name == "close") {
    // Closing may destroy the view that is waiting for this answer: answer first.
    const std::string label = w.label;
    post_to_main([label] {
      if (ShellWindow* target = windows().find(label)) gtk_window_close(target->window);
    });
  } else if (name == "startDragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return Result::err("no pointer");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
  } else if (name == "setZoom") {
    if (!args.contains("factor") || !args["factor"].is_number())
      return Result::err("invalid zoom factor");
    const double f = args["factor"].get<double>();
    if (!std::isfinite(f) || f <= 0 || f > 10) return Result::err("invalid zoom factor");
    webkit_web_view_set_zoom_level(w.view, f);
  } else if (name == "isVisible") {
    return Result::ok(static_cast<bool>(gtk_widget_get_visible(widget)));
  } else if (name == "isMinimized") {
    return Result::ok(w.minimized);
  } else if (name == "isMaximized") {
    return Result::ok(w.maximized);
  } else if (name == "scaleFactor") {
    return Result::ok(static_cast<double>(scale));
  } else if (name == "innerSize") {
    int width = 0, height = 0;
    gtk_window_get_size(win, &width, &height);
    return Result::ok(wh(width * scale, height * scale));
  } else if (name == "outerPosition") {
    int x = 0, y = 0;
    gtk_window_get_position(win, &x, &y);
    return Result::ok(xy(x * scale, y * scale));
  } else {
    return Result::err("unknown window operation " + name);
  }
  return Result::ok();
}

Result PageBridge::monitors(ShellWindow& w, const std::string& which) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  if (which == "primary") return Result::ok(monitor_json(gdk_display_get_primary_monitor(display)));
  if (which == "current") {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    return Result::ok(
        monitor_json(gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr));
  }
  if (which == "all") {
    Json all = Json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return Result::ok(all);
  }
  return Result::err("unknown monitor query " + which);
}

Result PageBridge::create_window(const Json& msg) {
  const std::string label =
      msg.contains("label") && msg["label"].is_string() ? msg["label"].get<std::string>() : "";
  if (!valid_label(label)) return Result::err("invalid window label");
  if (windows().find(label) != nullptr)
    return Result::err("a window labelled `" + label + "` already exists");
  const Json opts = msg.contains("opts") && msg["opts"].is_object() ? msg["opts"] : Json::object();
  const std::string url = opts.contains("url") && opts["url"].is_string()
                              ? opts["url"].get<std::string>()
                              : "index.html";
  const auto resolved = resolve_url(url);
  if (!resolved) return Result::err("not allowed");

  WindowOptions o;
  o.url = *resolved;
  o.title = opts.contains("title") && opts["title"].is_string() ? opts["title"].get<std::string>()
                                                                : "Tolva";
  o.x = int_opt(opts, "x");
  o.y = int_opt(opts, "y");
  o.width = std::max(1, int_opt(opts, "width").value_or(800));
  o.height = std::max(1, int_opt(opts, "height").value_or(600));
  o.decorations = bool_opt(opts, "decorations", true);
  o.transparent = bool_opt(opts, "transparent", false);
  o.always_on_top = bool_opt(opts, "alwaysOnTop", false);
  o.skip_taskbar = bool_opt(opts, "skipTaskbar", false);
  o.resizable = bool_opt(opts, "resizable", true);
  o.focus = bool_opt(opts, "focus", true);
  o.centered = !(o.x && o.y);
  // "shadow" is the window manager's to draw for a frameless window here; nothing to set.
  ShellWindow* main = main_window();
  open_window(label, o, main != nullptr ? main->view : nullptr);
  return Result::ok();
}

Result PageBridge::notify(const Json& msg) {
  if (!notify_is_initted()) return Result::ok(false);
  const auto text = [&](const char* key) {
    return msg.contains(key) && msg[key].is_string() ? msg[key].get<std::string>() : std::string();
  };
  NotifyNotification* n =
      notify_notification_new(text("title").c_str(), text("body").c_str(), nullptr);
  const gboolean shown = notify_notification_show(n, nullptr);
  g_object_unref(n);
  return Result::ok(static_cast<bool>(shown));
}

void PageBridge::deliver(const std::deque<GtkEventSink::Event>& events) {
  for (ShellWindow* w : windows().all()) {
    Json batch = Json::array();
    for (const auto& e : events) {
      if (e.target && *e.target != w->label) continue;
      batch.push_back(Json::array({e.name, e.payload}));
    }
    if (batch.empty()) continue;
    const std::string script = "window.__TOLVA_SHELL_EVENT__&&window.__TOLVA_SHELL_EVENT__(" +
                               batch.dump(-1, ' ', true, Json::error_handler_t::replace) + ")";
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

}  // namespace tolva
