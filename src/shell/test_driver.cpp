/*
 * Runs scripts that arrive as lines on standard input inside the program's web views and prints
 * the outcomes as JSON lines on standard output. A main-loop watch gathers the bytes into whole
 * lines; handle finds the window and starts the script, and on_result prints the answer once the
 * script settles. Answers may therefore come in another order than the requests and are matched by
 * id. Separately, a stored callback hands the main view to a WebDriver session.
 */
#include "shell/test_driver.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "core/names.hpp"
#include "core/result.hpp"
#include "shell/page_bridge.hpp"
#include "shell/windows.hpp"

namespace tolva::test_driver {
namespace {

// With no indentation, and newlines inside strings escaped, each value takes exactly one line.
// Invalid UTF-8 is replaced, as dump would otherwise throw; the flush is needed because output to
// a pipe is buffered.
void print_line(const Json& j) {
  const std::string line = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

struct Call {
  Json id;
};

void on_result(GObject* source, GAsyncResult* res, gpointer data) {
  // Takes back the Call that handle released, so it is freed on both ways out.
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  JSCValue* v =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
  if (v == nullptr) {
    print_line({{"id", call->id}, {"err", error != nullptr ? error->message : "failed"}});
    if (error != nullptr) g_error_free(error);
    return;
  }
  Json value = nullptr;
  if (!jsc_value_is_undefined(v)) {
    gchar* text = jsc_value_to_json(v, 0);
    if (text != nullptr) value = Json::parse(text, nullptr, false);
    g_free(text);
  }
  g_object_unref(v);
  print_line({{"id", call->id}, {"ok", value}});
}

void handle(const std::string& line) {
  const Json msg = Json::parse(line, nullptr, false);
  // Malformed JSON parses to a discarded value instead of throwing and fails is_object. Such a
  // line gets no answer at all, whereas an unknown label is answered with an error.
  if (!msg.is_object() || !msg.contains("js") || !msg["js"].is_string()) return;
  const Json id = msg.value("id", Json(nullptr));
  const std::string label =
      msg.contains("label") && msg["label"].is_string() ? msg["label"].get<std::string>() : "main";
  ShellWindow* w = windows().find(label);
  if (w == nullptr) {
    print_line({{"id", id}, {"err", "no window " + label}});
    return;
  }
  const std::string js = msg["js"];
  webkit_web_view_call_async_javascript_function(w->view, js.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_result,
                                                 std::make_unique<Call>(Call{id}).release());
}

std::function<WebKitWebView*()>& main_view_source() {
  static std::function<WebKitWebView*()> source;
  return source;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
  auto& source = main_view_source();
  return source ? source() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(names::kApp).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

void allow_automation(WebKitWebContext* context, PageBridge& bridge,
                      std::function<WebKitWebView*()> main_view) {
  // Stored before any session can start, since the create-web-view handler gets no user data and
  // reads it from there.
  main_view_source() = std::move(main_view);
  bridge.set_automation(true);
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
}

void watch_view(const std::string& label, WebKitWebView* view) {
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer l) {
        if (e == WEBKIT_LOAD_FINISHED) print_line({{"load", *static_cast<std::string*>(l)}});
      }),
      std::make_unique<std::string>(label).release(),
      [](gpointer p, GClosure*) {
        // Runs when the signal handler is destroyed, so the label copy lives exactly as long as
        // the connection.
        std::unique_ptr<std::string>(static_cast<std::string*>(p)).reset();
      },
      GConnectFlags{});
}

void start() {
  static std::string pending;
  g_unix_fd_add(
      STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
      [](gint fd, GIOCondition, gpointer) -> gboolean {
        char buf[65536];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return G_SOURCE_REMOVE;
        pending.append(buf, static_cast<std::size_t>(n));
        // One read may bring half a line or several lines; a tail without its newline stays in
        // pending for the next read.
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
          const std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          handle(line);
        }
        return G_SOURCE_CONTINUE;
      },
      nullptr);
}

}  // namespace tolva::test_driver
