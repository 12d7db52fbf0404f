#include "shell/page_bridge.hpp"

#include <libnotify/notify.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "core/limits.hpp"
#include "core/main_thread.hpp"
#include "core/names.hpp"
#include "shell/window_ops.hpp"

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

// A text field of a message; empty when it is missing or not a text.
std::string text_field(const Json& msg, const char* key) {
  return msg.contains(key) && msg[key].is_string() ? msg[key].get<std::string>() : std::string();
}

// The message a page sent: a JSON object in a text, or null when it is not one.
// A call larger than the bridge's limit is refused like a malformed one.
Json parse_message(JSCValue* value) {
  if (!jsc_value_is_string(value)) return nullptr;
  std::unique_ptr<gchar, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
  if (std::strlen(text.get()) > limits::kMaxPageMessage) return nullptr;
  return Json::parse(text.get(), nullptr, false);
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

// A notification window shows what it was given and reports its click: it may tell the main
// window "notify-click" and close itself, nothing else, so a page that misbehaves there reaches
// no command and no other window.
bool notify_window_may(const Json& msg) {
  const std::string op = text_field(msg, "op");
  if (op == "emitTo") {
    return text_field(msg, "label") == "main" && text_field(msg, "event") == "notify-click";
  }
  return op == "window" && text_field(msg, "name") == "close";
}

// Who asks for a permission: the window's label and the origin its page must be on.
struct MediaScope {
  std::string label;
  std::string origin;
};

// The camera and microphone serve the main window only (the QR scanner, voice and video notes);
// every other permission a page asks for is refused.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
  const auto* scope = static_cast<const MediaScope*>(data);
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
      page_policy::may_capture(scope->label, webkit_web_view_get_uri(view), scope->origin)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// A page asking for a new window (window.open, a link with a target) gets none: links leave
// through the page's own handler and the system browser.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

namespace page_policy {

namespace {
bool in_origin(const char* uri, std::string_view origin) {
  if (uri == nullptr || origin.empty()) return false;
  const std::string_view u(uri);
  return u.size() > origin.size() && u.starts_with(origin) && u[origin.size()] == '/';
}
}  // namespace

bool may_navigate(bool new_window, const char* uri, std::string_view origin) {
  if (new_window || uri == nullptr) return false;
  return in_origin(uri, origin) || std::string_view(uri) == "about:blank";
}

bool may_capture(std::string_view label, const char* uri, std::string_view origin) {
  return label == "main" && in_origin(uri, origin);
}

}  // namespace page_policy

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

  // Only the main window has the camera and microphone (QR scanning, voice and video notes).
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "javascript-can-open-windows-automatically", FALSE,
      "enable-developer-extras", FALSE, "enable-back-forward-navigation-gestures", FALSE,
      "enable-media-stream", label == "main" ? TRUE : FALSE, nullptr);
  const gboolean automated = automation_ ? TRUE : FALSE;
  // Driven by WebDriver (test builds), the camera and microphone are the engine's stand-ins, so
  // that who may use them can be proven on a machine without either.
  if (automation_) g_object_set(settings, "enable-mock-capture-devices", TRUE, nullptr);
  GObject* obj = related != nullptr
                     ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                             "user-content-manager", ucm, "settings", settings,
                                             "is-controlled-by-automation", automated, nullptr))
                     : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                             "user-content-manager", ucm, "settings", settings,
                                             "is-controlled-by-automation", automated, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  auto* view = WEBKIT_WEB_VIEW(obj);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect_data(
      view, "permission-request", G_CALLBACK(on_permission_request),
      std::make_unique<MediaScope>(MediaScope{label, origin_}).release(),
      [](gpointer p, GClosure*) {
        std::unique_ptr<MediaScope>(static_cast<MediaScope*>(p)).reset();
      },
      GConnectFlags{});
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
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
  if (!page_policy::may_navigate(type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, uri,
                                 bridge->origin_)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// The operations of the page API: their name in the message's "op", who may call them, and
// their handler. Everything that drives windows belongs to the main and notification windows.
enum class PageBridge::Callers { EveryPage, MainAndNotify };

struct PageBridge::PageOp {
  std::string_view op;
  Callers callers;
  void (PageBridge::*run)(const PageCall& call, Reply reply);
};

struct PageBridge::PageCall {
  const Json& msg;
  ShellWindow* window;  // the calling window; set for MainAndNotify operations
  std::string text(const char* key) const { return text_field(msg, key); }
};

const PageBridge::PageOp* PageBridge::find_page_op(std::string_view op) {
  using enum Callers;
  static const PageOp table[] = {
      {"invoke", EveryPage, &PageBridge::op_invoke},
      {"emit", EveryPage, &PageBridge::op_emit},
      {"emitTo", EveryPage, &PageBridge::op_emit},
      {"window", MainAndNotify, &PageBridge::op_window},
      {"monitor", MainAndNotify, &PageBridge::op_monitor},
      {"createWindow", MainAndNotify, &PageBridge::op_create_window},
      {"closeWindow", MainAndNotify, &PageBridge::op_close_window},
      {"notify", MainAndNotify, &PageBridge::op_notify},
  };
  for (const auto& row : table) {
    if (row.op == op) return &row;
  }
  return nullptr;
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer data) {
  auto* caller = static_cast<Caller*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  caller->bridge->handle(caller->label, parse_message(value),
                         [pending](Result r) { answer_on_main(pending, std::move(r)); });
  return TRUE;
}

void PageBridge::handle(const std::string& label, const Json& msg, Reply reply) {
  if (!msg.is_object() || !msg.contains("op") || !msg["op"].is_string()) {
    return reply(Result::err("malformed call"));
  }
  const std::string op = msg["op"];
  if (is_notify_label(label) && !notify_window_may(msg)) return reply(Result::err("not allowed"));
  const PageOp* row = find_page_op(op);
  ShellWindow* w = nullptr;
  // An operation the table does not know is refused like a window operation.
  if (row == nullptr || row->callers == Callers::MainAndNotify) {
    w = windows().find(label);
    if (!window_ops_granted(label) || w == nullptr) return reply(Result::err("not allowed"));
    if (row == nullptr) return reply(Result::err("unknown operation " + op));
  }
  (this->*row->run)(PageCall{msg, w}, std::move(reply));
}

void PageBridge::op_invoke(const PageCall& call, Reply reply) {
  const Json args = call.msg.contains("args") ? call.msg["args"] : Json::object();
  dispatcher_.invoke(call.text("cmd"), args, std::move(reply));
}

void PageBridge::op_emit(const PageCall& call, Reply reply) {
  const std::string event = call.text("event");
  if (event.empty() || event.starts_with("tolva://")) {
    return reply(Result::err("invalid event name"));
  }
  const Json payload = call.msg.contains("payload") ? call.msg["payload"] : Json(nullptr);
  if (call.text("op") == "emit") {
    sink_.emit(event, payload);
  } else {
    sink_.emit_to(call.text("label"), event, payload);
  }
  reply(Result::ok());
}

void PageBridge::op_window(const PageCall& call, Reply reply) {
  const Json& msg = call.msg;
  const Json args = msg.contains("args") && msg["args"].is_object() ? msg["args"] : Json::object();
  reply(run_window_op(*call.window, call.text("name"), args));
}

void PageBridge::op_monitor(const PageCall& call, Reply reply) {
  reply(query_monitors(*call.window, call.text("which")));
}

void PageBridge::op_create_window(const PageCall& call, Reply reply) {
  reply(create_window(call.msg));
}

void PageBridge::op_notify(const PageCall& call, Reply reply) { reply(notify(call.msg)); }

// The main window closes notification windows (one replaced, or pushed out by a newer one). The
// window goes before the answer, so the page's next window never stands beside it; the view
// closed is never the one asking.
void PageBridge::op_close_window(const PageCall& call, Reply reply) {
  const std::string target = call.text("label");
  if (call.window->label != "main" || !is_notify_label(target)) {
    return reply(Result::err("not allowed"));
  }
  ShellWindow* w = windows().find(target);
  if (w == nullptr) return reply(Result::ok(false));
  // Destroyed at once: a close request would only be handled on a later turn of the loop.
  gtk_widget_destroy(GTK_WIDGET(w->window));
  reply(Result::ok(true));
}

Result PageBridge::create_window(const Json& msg) {
  const std::string label = text_field(msg, "label");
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
                                                                : std::string(names::kWindowTitle);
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
  o.notification = is_notify_label(label);
  if (o.notification) o.focus = false;
  // "shadow" is the window manager's to draw for a frameless window here; nothing to set.
  ShellWindow* main = main_window();
  open_window(label, o, main != nullptr ? main->view : nullptr);
  return Result::ok();
}

Result PageBridge::notify(const Json& msg) {
  if (!notify_is_initted()) return Result::ok(false);
  NotifyNotification* n = notify_notification_new(text_field(msg, "title").c_str(),
                                                  text_field(msg, "body").c_str(), nullptr);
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
