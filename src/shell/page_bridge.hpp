// The page bridge: the internals object injected into every page of the program, the message
// handler behind it (commands, events, window operations, monitors, new windows) and the
// delivery of native events to the pages.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/dispatcher.hpp"
#include "shell/gtk_event_sink.hpp"
#include "shell/windows.hpp"

namespace tolva {

extern const char* const kShellApiScript;

// What a page may do, decided on the page's address alone.
namespace page_policy {
// A view navigates only inside `origin` (or to about:blank) and never opens a new window.
bool may_navigate(bool new_window, const char* uri, std::string_view origin);
// The camera and microphone: the main window showing a page of `origin`, nobody else.
bool may_capture(std::string_view label, const char* uri, std::string_view origin);
}  // namespace page_policy

class PageBridge {
 public:
  PageBridge(WebKitWebContext* context, std::string origin, Dispatcher& dispatcher,
             GtkEventSink& sink);

  // Creates the window `label` with its own view (related to `related` when given, so that
  // it shares that view's web process) and loads its page.
  ShellWindow& open_window(const std::string& label, const WindowOptions& opts,
                           WebKitWebView* related);

  // Runs the events of one drain in each window they are for, oldest first.
  void deliver(const std::deque<GtkEventSink::Event>& events);

  // Turns a page's URL (relative to the site root, or absolute in our own origin) into the URL
  // to load; nothing for any other origin.
  std::optional<std::string> resolve_url(const std::string& url) const;

  const std::string& origin() const { return origin_; }

  // Called with every view as it is created (the test build watches its pages this way).
  using ViewHook = std::function<void(const std::string& label, WebKitWebView* view)>;
  void set_view_hook(ViewHook hook) { view_hook_ = std::move(hook); }

  // Test builds driven by WebDriver: every view made from now on is controlled by automation.
  void set_automation(bool on) { automation_ = on; }

  struct Caller;

 private:
  WebKitWebView* create_view(const std::string& label, WebKitWebView* related);
  static gboolean on_message(WebKitUserContentManager* ucm, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer caller);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  // One message of the window `label`, answered through `reply`.
  void handle(const std::string& label, const Json& msg, Reply reply);
  enum class Callers;
  struct PageOp;
  struct PageCall;
  static const PageOp* find_page_op(std::string_view op);
  void op_invoke(const PageCall& call, Reply reply);
  void op_emit(const PageCall& call, Reply reply);
  void op_window(const PageCall& call, Reply reply);
  void op_monitor(const PageCall& call, Reply reply);
  void op_create_window(const PageCall& call, Reply reply);
  void op_close_window(const PageCall& call, Reply reply);
  void op_notify(const PageCall& call, Reply reply);
  Result create_window(const Json& msg);
  Result notify(const Json& msg);

  WebKitWebContext* context_;
  std::string origin_;
  Dispatcher& dispatcher_;
  GtkEventSink& sink_;
  ViewHook view_hook_;
  bool automation_ = false;
};

}  // namespace tolva
