// A bare GTK window with one web view on the same bundle scheme and the same web context
// settings as the program, and nothing else: no single instance, tray, bridge or notifications.
// Prints {"load":"main"} when the page has loaded, as the program's test build does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "app/packaged_config.hpp"
#include "shell/uri_scheme.hpp"
#include "shell/web_context.hpp"

int main() {
  gtk_init(nullptr, nullptr);
  const tolva::Config config = tolva::generate_context();
  const tolva::WebContext web =
      tolva::create_web_context({config.identifier, config.scheme, config.csp});
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1280, 800);
  GtkWidget* view = webkit_web_view_new_with_context(web.context);
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     if (e == WEBKIT_LOAD_FINISHED) {
                       std::printf("{\"load\":\"main\"}\n");
                       std::fflush(stdout);
                     }
                   }),
                   nullptr);
  const std::string url = tolva::bundle_origin(config.scheme) + "/index.html";
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
