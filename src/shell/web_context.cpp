/*
 * Creates the WebKit context for the program's pages, with data and cache directories named after
 * the identifier. Before turning on the web-process sandbox it makes a trial run of bwrap with
 * namespace options; if that fails, the reason goes to standard error and the context is made
 * without a sandbox. The bundle scheme is registered last, and the result tells the caller whether
 * the sandbox is on.
 */
#include "shell/web_context.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <memory>

#include "shell/uri_scheme.hpp"

namespace tolva {

namespace {

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

constexpr std::size_t kMaxQuoted = 200;

// The first line of a program's error output, short and without control bytes, fit for a log.
std::string first_line(const gchar* text) {
  std::string line;
  // Null or empty text gives an empty line. Tabs and escape bytes become '?', while bytes from
  // 0x80 up pass unchanged, so UTF-8 text is kept.
  for (const gchar* c = text; c != nullptr && *c != '\0' && *c != '\n'; ++c) {
    if (line.size() == kMaxQuoted) break;
    const auto u = static_cast<unsigned char>(*c);
    line.push_back(u < 0x20 || u == 0x7f ? '?' : *c);
  }
  return line;
}

// Takes the raw wait status, not an exit code: on Linux 256 gives "exit status 1" and 9 gives
// "killed by signal 9".
std::string wait_status_text(gint status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

}  // namespace

std::optional<std::string> sandbox_unavailable_reason(const std::string& program) {
  // A bare name is searched for in PATH and one with a slash is taken as a path, hence the two
  // error texts.
  const GText path(g_find_program_in_path(program.c_str()));
  if (!path) {
    return program.find('/') == std::string::npos ? program + " not found in PATH"
                                                  : program + " not found";
  }
  // The namespaces the web-process sandbox asks for; inside a container that forbids them
  // bubblewrap fails at once, and a sandboxed web view would never start.
  const gchar* argv[] = {path.get(),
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
  gchar* err_raw = nullptr;
  GError* spawn_raw = nullptr;
  gint status = -1;
  const gboolean ran =
      g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                   nullptr, nullptr, nullptr, &err_raw, &status, &spawn_raw);
  // Both results get an owner before the first return below, so they are freed on each way out.
  const GText err_output(err_raw);
  const std::unique_ptr<GError, GErrorFree> spawn_error(spawn_raw);
  if (!ran) return "could not run " + program + ": " + spawn_error->message;
  // g_spawn_sync reports success once the program has started, whatever its exit code, so only the
  // status tells whether the namespaces could be set up.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  std::string reason = program + " could not set up its namespaces (" + wait_status_text(status);
  if (const std::string line = first_line(err_output.get()); !line.empty()) reason += ": " + line;
  return reason + ")";
}

bool sandbox_available() {
  const auto reason = sandbox_unavailable_reason("bwrap");
  if (reason) std::fprintf(stderr, "the web process runs unsandboxed: %s\n", reason->c_str());
  return !reason;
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
  // WebKit needs this set before the context starts its first web process, so it happens before
  // the caller gets the context.
  if (out.sandboxed) webkit_web_context_set_sandbox_enabled(out.context, TRUE);
  register_bundle_scheme(out.context, config.scheme, config.csp);
  return out;
}

}  // namespace tolva
