/*
 * Turns page requests into GTK calls: run_window_op looks a name up in one static table and calls
 * that row's handler, which acts on the given ShellWindow and answers a Result. The minimized and
 * maximized answers come from flags in ShellWindow, which the window-state handler of the window
 * registry refreshes, not from GTK at the time of asking. Sizes and positions are read in logical
 * pixels and multiplied by the integer scale factor before they leave. query_monitors stands
 * outside the table but builds its JSON with the same helpers.
 */
#include "shell/window_ops.hpp"

#include <cmath>
#include <string>

#include "core/main_thread.hpp"

namespace tolva {
namespace {

Json xy(int x, int y) { return {{"x", x}, {"y", y}}; }
Json wh(int w, int h) { return {{"width", w}, {"height", h}}; }

int scale_of(ShellWindow& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); }

Result minimize(ShellWindow& w, const Json&) {
  gtk_window_iconify(w.window);
  return Result::ok();
}

Result unminimize(ShellWindow& w, const Json&) {
  gtk_window_deiconify(w.window);
  return Result::ok();
}

// The choice rests on the flag set by the last window-state event, not on the last request made,
// since the window manager carries a request out later and may decline it.
Result toggle_maximize(ShellWindow& w, const Json&) {
  if (w.maximized) {
    gtk_window_unmaximize(w.window);
  } else {
    gtk_window_maximize(w.window);
  }
  return Result::ok();
}

Result show(ShellWindow& w, const Json&) {
  gtk_widget_show(GTK_WIDGET(w.window));
  return Result::ok();
}

Result hide(ShellWindow& w, const Json&) {
  gtk_widget_hide(GTK_WIDGET(w.window));
  return Result::ok();
}

Result set_focus(ShellWindow& w, const Json&) {
  gtk_window_present(w.window);
  return Result::ok();
}

// Closing may destroy the view that is waiting for this answer: answer first.
Result close(ShellWindow& w, const Json&) {
  // The task keeps a copy of the label, not the reference: the entry may be gone when the task
  // runs, and the lookup then finds nothing to close. gtk_window_close raises delete-event, so the
  // main window's page is still asked.
  post_to_main([label = w.label] {
    if (ShellWindow* target = windows().find(label)) gtk_window_close(target->window);
  });
  return Result::ok();
}

Result start_dragging(ShellWindow& w, const Json&) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w.window)));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return Result::err("no pointer");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // No button event comes with the request, so the drag starts at the pointer's present root
  // position as if button 1 were held, with GDK_CURRENT_TIME in place of an event's time.
  gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
  return Result::ok();
}

Result set_zoom(ShellWindow& w, const Json& args) {
  // Presence is tested first because args is const, so indexing cannot add a missing key.
  if (!args.contains("factor") || !args["factor"].is_number()) {
    return Result::err("invalid zoom factor");
  }
  const double f = args["factor"].get<double>();
  // Accepts above 0 up to and including 10: 0 and 10.5 are refused. NaN needs the isfinite test,
  // because both comparisons are false for it.
  if (!std::isfinite(f) || f <= 0 || f > 10) return Result::err("invalid zoom factor");
  webkit_web_view_set_zoom_level(w.view, f);
  return Result::ok();
}

Result is_visible(ShellWindow& w, const Json&) {
  // This is the widget's own show flag, so a minimised window still counts as visible. gboolean is
  // an int; the cast makes the answer a boolean instead of a number.
  return Result::ok(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w.window))));
}

Result is_minimized(ShellWindow& w, const Json&) { return Result::ok(w.minimized); }

Result is_maximized(ShellWindow& w, const Json&) { return Result::ok(w.maximized); }

Result scale_factor(ShellWindow& w, const Json&) {
  return Result::ok(static_cast<double>(scale_of(w)));
}

Result inner_size(ShellWindow& w, const Json&) {
  const int scale = scale_of(w);
  int width = 0, height = 0;
  gtk_window_get_size(w.window, &width, &height);
  // A window of 1280 by 800 logical pixels at scale 2 is answered as 2560 by 1600.
  return Result::ok(wh(width * scale, height * scale));
}

Result outer_position(ShellWindow& w, const Json&) {
  const int scale = scale_of(w);
  int x = 0, y = 0;
  gtk_window_get_position(w.window, &x, &y);
  return Result::ok(xy(x * scale, y * scale));
}

Json monitor_json(GdkMonitor* m) {
  // A missing monitor becomes a JSON null inside a successful answer, not an error.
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

}  // namespace

const std::vector<WindowOp>& window_op_table() {
  // Built on the first call and kept for the whole run; the names view string literals, so they
  // stay valid as long.
  static const std::vector<WindowOp> table = {
      {"minimize", minimize},
      {"unminimize", unminimize},
      {"toggleMaximize", toggle_maximize},
      {"show", show},
      {"hide", hide},
      {"setFocus", set_focus},
      {"close", close},
      {"startDragging", start_dragging},
      {"setZoom", set_zoom},
      {"isVisible", is_visible},
      {"isMinimized", is_minimized},
      {"isMaximized", is_maximized},
      {"scaleFactor", scale_factor},
      {"innerSize", inner_size},
      {"outerPosition", outer_position},
  };
  return table;
}

Result run_window_op(ShellWindow& w, std::string_view name, const Json& args) {
  for (const auto& op : window_op_table()) {
    if (op.name == name) return op.run(w, args);
  }
  return Result::err("unknown window operation " + std::string(name));
}

Result query_monitors(ShellWindow& w, std::string_view which) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  if (which == "primary") return Result::ok(monitor_json(gdk_display_get_primary_monitor(display)));
  if (which == "current") {
    // A window that has not been realized has no GdkWindow yet, and "current" then answers null.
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
  return Result::err("unknown monitor query " + std::string(which));
}

}  // namespace tolva
