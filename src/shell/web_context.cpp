#include "shell/web_context.hpp"

#include "shell/uri_scheme.hpp"

namespace tolva {

bool sandbox_available() {
  gchar* bwrap = g_find_program_in_path("bwrap");
  if (bwrap == nullptr) return false;
  // The namespaces the web-process sandbox asks for; inside a container that forbids them
  // bubblewrap fails at once, and a sandboxed web view would never start.
  const gchar* argv[] = {bwrap,
                         "--ro-bind",
                         "/",
                         "/",
                         "--dev",
                         "/dev",
                         "--proc",
                         "/proc",
                         "--unshare-pid",
                         "--unshare-ipc",
                         "--unshare-uts",
                         "--unshare-net",
                         "--unshare-user-try",
                         "--unshare-cgroup-try",
                         "--die-with-parent",
                         "--",
                         "true",
                         nullptr};
  gint status = -1;
  const gboolean ran =
      g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                            G_SPAWN_STDERR_TO_DEV_NULL),
                   nullptr, nullptr, nullptr, nullptr, &status, nullptr);
  g_free(bwrap);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

WebContext create_web_context(const WebContextConfig& config) {
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), config.identifier.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), config.identifier.c_str(), nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebContext out;
  out.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(out.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  out.sandboxed = sandbox_available();
  if (out.sandboxed) webkit_web_context_set_sandbox_enabled(out.context, TRUE);
  register_bundle_scheme(out.context, config.scheme, config.csp);
  return out;
}

}  // namespace tolva
