// The program's windows, each a GTK window around one web view, known by its label. Lives on the
// main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

class GtkEventSink;

struct WindowOptions {
  std::string url;  // absolute URL of our own scheme
  std::string title;
  std::optional<int> x, y;  // logical pixels
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool centered = false;
  bool decorations = true;
  std::string background;  // "#rrggbb"; empty for the theme's
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  // A notification: the window manager's notification type, never the focus, and kept at the
  // position given.
  bool notification = false;
};

struct ShellWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool minimized = false;
  bool maximized = false;
};

class Windows {
 public:
  void set_sink(GtkEventSink* sink) { sink_ = sink; }

  // Wraps `view` in a new window labelled `label` and loads the options' page.
  ShellWindow& add(const std::string& label, WebKitWebView* view, const WindowOptions& opts);
  ShellWindow* find(const std::string& label);
  std::vector<ShellWindow*> all();
  bool empty() const { return windows_.empty(); }

 private:
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_map_keep_place(GtkWidget* widget, GdkEvent* event, gpointer self);
  ShellWindow* by_widget(GtkWidget* widget);

  GtkEventSink* sink_ = nullptr;
  std::map<std::string, ShellWindow> windows_;
};

Windows& windows();

// The window labelled "main", or nothing when it does not exist.
ShellWindow* main_window();
// Un-minimises, shows and focuses the main window, each step regardless of the others; does
// nothing without a main window and never creates one. A launch's activation token, when given,
// is handed to the toolkit first, so that the desktop lets the window take the focus.
void show_main_window(const std::string& activation_token = {});
// Window operations of the page API belong to the main window and the notification windows only.
bool window_ops_granted(std::string_view label);
// The notification windows' labels: "notify-" and a number.
bool is_notify_label(std::string_view label);

// The single-instance callback; the second launch's folder and arguments have no effect, its
// activation token goes to show_main_window.
void on_second_instance(const std::vector<std::string>& args, const std::string& cwd,
                        const std::string& activation_token = {});

// The page event that tells every window that one was destroyed; its payload is the label.
inline constexpr const char* kWindowDestroyedEvent = "tolva://window-destroyed";

}  // namespace tolva
