/*
 * Keeps the registry of top-level windows by label and follows each from creation to destruction.
 * Windows::add builds a GTK window around the given view, records it and connects the signals;
 * from then on GTK's callbacks keep the record true. on_state refreshes the flags, on_delete turns
 * a close request for the main window into a page event, and on_destroy drops the entry and
 * announces its label. These callbacks receive only a widget and the registry, so they find their
 * entry through by_widget.
 */
#include "shell/windows.hpp"

#include "shell/gtk_event_sink.hpp"

namespace tolva {

Windows& windows() {
  static Windows w;
  return w;
}

ShellWindow* main_window() { return windows().find("main"); }

void show_main_window(const std::string& activation_token) {
  ShellWindow* w = main_window();
  if (w == nullptr) return;
  gtk_window_deiconify(w->window);
  gtk_widget_show(GTK_WIDGET(w->window));
  // Given to the mapped window, the token covers both desktops: an XDG activation request on
  // Wayland, the startup-notification id, its time stamp and its completion on X11.
  if (!activation_token.empty()) gtk_window_set_startup_id(w->window, activation_token.c_str());
  gtk_window_present(w->window);
}

bool window_ops_granted(std::string_view label) {
  return label == "main" || is_notify_label(label);
}

// Tests the prefix alone: "notify-3" matches, "notify" without the hyphen does not.
bool is_notify_label(std::string_view label) { return label.starts_with("notify-"); }

void on_second_instance(const std::vector<std::string>&, const std::string&,
                        const std::string& activation_token) {
  show_main_window(activation_token);
}

ShellWindow& Windows::add(const std::string& label, WebKitWebView* view,
                          const WindowOptions& opts) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(widget);
  gtk_window_set_title(win, opts.title.c_str());
  gtk_window_set_default_size(win, opts.width, opts.height);
  // One positive minimum is enough to set the hints; the other is then passed as 0, which demands
  // nothing.
  if (opts.min_width > 0 || opts.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = opts.min_width;
    hints.min_height = opts.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (opts.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  // Both coordinates are needed; one given alone is ignored.
  if (opts.x && opts.y) gtk_window_move(win, *opts.x, *opts.y);
  gtk_window_set_decorated(win, opts.decorations);
  gtk_window_set_resizable(win, opts.resizable);
  gtk_window_set_keep_above(win, opts.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, opts.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, opts.skip_taskbar);
  gtk_window_set_focus_on_map(win, opts.focus);
  // A window that cannot be resized takes its size from its content.
  if (!opts.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), opts.width, opts.height);
  if (opts.notification) {
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_accept_focus(win, FALSE);
  }

  // Transparency wins over a background colour. When neither applies, or the colour does not
  // parse, bg goes unused and the view keeps its default.
  GdkRGBA bg{0, 0, 0, 1};
  if (opts.transparent) {
    // Alpha needs a visual with an alpha channel, chosen before the window is realized. Without
    // one on this screen the window keeps its default visual.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, visual);
    }
    // Stops GTK from painting the theme's background over the transparent area.
    gtk_widget_set_app_paintable(widget, TRUE);
    bg = GdkRGBA{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &bg);
  } else if (!opts.background.empty() && gdk_rgba_parse(&bg, opts.background.c_str())) {
    // The colour shows until the page paints, in the window as in the view.
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + opts.background + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference, so this one can be dropped.
    g_object_unref(css);
    webkit_web_view_set_background_color(view, &bg);
  }

  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  // References into a std::map survive changes to other entries, so the one returned here lasts
  // until this window's entry is erased. Labels must be unique among open windows: reusing one
  // overwrites its entry, and the earlier window is then no longer found by its widget. The entry
  // is stored before the signals are connected so that the callbacks can find it.
  auto& entry = windows_[label];
  entry = ShellWindow{label, win, view, false, false};
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_state), this);
  // Window managers may place a new window where they like; a notification goes back to its
  // place once mapped, so that stacked ones never overlap.
  if (opts.notification && opts.x && opts.y) {
    // The map handler gets no registry, so the coordinates travel with the widget, packed into
    // pointers.
    g_object_set_data(G_OBJECT(widget), "tolva-x", GINT_TO_POINTER(*opts.x));
    g_object_set_data(G_OBJECT(widget), "tolva-y", GINT_TO_POINTER(*opts.y));
    g_signal_connect(widget, "map-event", G_CALLBACK(on_map_keep_place), nullptr);
  }

  webkit_web_view_load_uri(view, opts.url.c_str());
  if (opts.visible) {
    gtk_widget_show_all(widget);
    if (opts.focus) {
      gtk_window_present(win);
      gtk_widget_grab_focus(GTK_WIDGET(view));
    }
  } else {
    // The view is shown even inside a hidden window, so that a later gtk_widget_show on the window
    // alone reveals the page too.
    gtk_widget_show(GTK_WIDGET(view));
  }
  return entry;
}

ShellWindow* Windows::find(const std::string& label) {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

std::vector<ShellWindow*> Windows::all() {
  std::vector<ShellWindow*> out;
  for (auto& [label, w] : windows_) out.push_back(&w);
  return out;
}

ShellWindow* Windows::by_widget(GtkWidget* widget) {
  for (auto& [label, w] : windows_) {
    if (GTK_WIDGET(w.window) == widget) return &w;
  }
  return nullptr;
}

// The main window is never closed by a close request: the page decides what happens.
gboolean Windows::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* ws = static_cast<Windows*>(self);
  ShellWindow* w = ws->by_widget(widget);
  // FALSE lets GTK go on to destroy the window, which leads to on_destroy. For the main window
  // TRUE stops that, even when no sink is set to pass the request on.
  if (w == nullptr || w->label != "main") return FALSE;
  if (ws->sink_ != nullptr) ws->sink_->emit_to("main", "close-requested", nullptr);
  return TRUE;
}

void Windows::on_destroy(GtkWidget* widget, gpointer self) {
  auto* ws = static_cast<Windows*>(self);
  ShellWindow* w = ws->by_widget(widget);
  if (w == nullptr) return;
  // The label is copied because erasing the entry frees the string that w points to. The entry
  // goes before the event is emitted, so a listener that looks the label up no longer finds the
  // window.
  const std::string label = w->label;
  ws->windows_.erase(label);
  if (ws->sink_ != nullptr) ws->sink_->emit(kWindowDestroyedEvent, label);
}

// Runs at each mapping, so a notification hidden and shown again also returns to its place.
gboolean Windows::on_map_keep_place(GtkWidget* widget, GdkEvent*, gpointer) {
  const int x = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "tolva-x"));
  const int y = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "tolva-y"));
  gtk_window_move(GTK_WINDOW(widget), x, y);
  return FALSE;
}

gboolean Windows::on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self) {
  if (ShellWindow* w = static_cast<Windows*>(self)->by_widget(widget)) {
    // new_window_state carries the whole state, not just the changed bits, so both flags can be
    // set afresh on each event.
    w->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  }
  return FALSE;
}

}  // namespace tolva
