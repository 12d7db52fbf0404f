/*
 * Starts the program and runs it until request_exit ends the GTK loop. Program::run takes its
 * steps in a fixed order, because each uses what earlier ones left in the members: the
 * configuration names the instance folder, the instance supplies the listening socket, and the
 * page bridge needs both the configuration and a started GTK. Icons, main window and tray follow
 * in on_ready, inside the loop. Failures before the loop come back as exit codes, while those in
 * on_ready end the process through fail_setup.
 */
#include "app/run.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "app/app_commands.hpp"
#include "app/packaged_config.hpp"
#include "app/register_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/names.hpp"
#include "net/conns.hpp"
#include "net/worker_pool.hpp"
#include "shell/asset_bundle.hpp"
#include "shell/gtk_event_sink.hpp"
#include "shell/page_bridge.hpp"
#include "shell/single_instance.hpp"
#include "shell/tray.hpp"
#include "shell/uri_scheme.hpp"
#include "shell/web_context.hpp"
#include "shell/windows.hpp"
#ifdef TOLVA_TEST_HOOKS
#include "shell/test_driver.hpp"
#endif

namespace tolva {
namespace {

constexpr int kFailed = 101;
// Set by request_exit and returned by Program::run after the loop, since gtk_main itself gives no
// result.
int g_exit_code = 0;

int fail_start(const std::string& error) {
  std::fprintf(stderr, "не удалось запустить %s: %s\n", std::string(names::kProduct).c_str(),
               error.c_str());
  return kFailed;
}

// Called from within the loop, where no exit code can be returned to run(). _Exit runs no
// destructors and need not flush streams, hence the explicit flush.
[[noreturn]] void fail_setup(const std::string& error) {
  std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
  std::fflush(stderr);
  std::_Exit(kFailed);
}

// The configuration is built on a thread of its own with an 8 MiB stack.
std::optional<Config> config_on_big_stack() {
  // Lives on this stack and is filled in by the thread through a pointer, so it may be read only
  // after pthread_join.
  struct Job {
    std::optional<Config> config;
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread{};
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        // An exception leaving the thread function would terminate the program; its text is
        // carried back in job.error instead.
        try {
          j->config = generate_context();
        } catch (const std::exception& e) {
          j->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!job.config) {
    std::fprintf(stderr, "the generated context failed during its creation: %s\n",
                 job.error.c_str());
  }
  // A member of a local is not moved implicitly on return, so without std::move the configuration
  // would be copied.
  return std::move(job.config);
}

struct PixbufOwner {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufOwner>;

// Gives null when the picture is missing from the bundle, does not decompress or is not a readable
// PNG; the caller decides whether that matters.
Pixbuf load_icon(std::string_view path) {
  const auto* entry = bundle::find(bundle::icons(), path);
  const auto bytes = entry ? bundle::decompress(*entry) : std::nullopt;
  if (!bytes) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  Pixbuf out;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    // The loader owns the pixbuf it hands out, so a reference of our own is taken before the
    // loader is released.
    if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) out.reset(GDK_PIXBUF(g_object_ref(p)));
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return out;
}

// Copies field by field, so a WindowConfig setting has no effect on the main window until it is
// added here. The page path brings its own leading slash.
WindowOptions main_window_options(const WindowConfig& w, const std::string& origin) {
  WindowOptions o;
  o.url = origin + w.page;
  o.title = w.title;
  o.width = w.width;
  o.height = w.height;
  o.min_width = w.min_width;
  o.min_height = w.min_height;
  o.centered = w.centered;
  o.decorations = w.decorations;
  o.background = w.background;
  o.transparent = w.transparent;
  o.always_on_top = w.always_on_top;
  o.skip_taskbar = w.skip_taskbar;
  o.resizable = w.resizable;
  o.visible = w.visible;
  o.focus = w.focus;
  return o;
}

// What the app commands act on in the shell.
AppOps shell_app_ops() {
  AppOps ops;
  ops.quit = [] { request_exit(0); };
  ops.hide_main = [] {
    if (ShellWindow* w = main_window()) gtk_widget_hide(GTK_WIDGET(w->window));
  };
  ops.show_main = [] { show_main_window(); };
#ifdef TOLVA_TEST_HOOKS
  ops.selftest_plan = [] { return process_env("TOLVA_TEST_SELFTEST_PLAN"); };
#endif
  return ops;
}

// The steps that run once the loop is ready: the default icons, the window "main", the tray.
struct Ready {
  // config and bridge are borrowed from Program, which outlives the loop that runs on_ready.
  const Config* config;
  std::string origin;
  PageBridge* bridge;
  std::string icon_path;
};

// Pictures that fail to load are skipped and the rest keep this order. The result is never empty,
// as start-up ends here if none loads; start_tray relies on that.
std::vector<Pixbuf> set_default_icons() {
  std::vector<Pixbuf> icons;
  for (const char* p : {"/32x32.png", "/128x128.png", "/128x128@2x.png"}) {
    if (Pixbuf icon = load_icon(p)) icons.push_back(std::move(icon));
  }
  if (icons.empty()) fail_setup("значок приложения");
  GList* list = nullptr;
  for (auto& icon : icons) list = g_list_append(list, icon.get());
  gtk_window_set_default_icon_list(list);
  // Frees only the list's links; the pixbufs still belong to icons.
  g_list_free(list);
  return icons;
}

void open_main_window(const Ready& r) {
  // A WebDriver session may have asked for it before the loop got here.
  if (main_window() != nullptr) return;
  const WindowConfig& main = r.config->windows.front();
  r.bridge->open_window(main.label, main_window_options(main, r.origin), nullptr);
  // Success is judged by whether the window now exists, as the result of open_window is not used.
  if (main_window() == nullptr) fail_setup("cannot create the window " + main.label);
}

// The tray host reads the icon from a file of ours: the 128-pixel picture.
void start_tray(const std::vector<Pixbuf>& icons, const std::string& icon_path) {
  if (const auto* png = bundle::find(bundle::icons(), "/128x128.png")) {
    if (auto bytes = bundle::decompress(*png)) {
      g_file_set_contents(icon_path.c_str(), bytes->data(), static_cast<gssize>(bytes->size()),
                          nullptr);
    }
  }
  TrayHooks tray{[] { show_main_window(); }, [] { request_exit(0); }};
  // With all icons loaded, index 1 is the 128-pixel picture; a lone icon serves in its place.
  if (auto err = setup_tray(icons.size() > 1 ? icons[1].get() : icons[0].get(), icon_path, tray);
      !err.empty()) {
    fail_setup(err);
  }
}

// The default icons come first so that the new window can pick them up, and the same pictures then
// serve the tray.
gboolean on_ready(gpointer data) {
  const auto& ready = *static_cast<const Ready*>(data);
  const std::vector<Pixbuf> icons = set_default_icons();
  open_main_window(ready);
  start_tray(icons, ready.icon_path);
#ifdef TOLVA_TEST_HOOKS
  test_driver::start();
#endif
  // An idle source that stayed would run start-up again on later idle turns.
  return G_SOURCE_REMOVE;
}

// The running program: what start-up assembles, in the order it must be torn down.
class Program {
 public:
  int run(const std::vector<std::string>& args);

 private:
  bool load_config();
  // An empty result means carry on; a value is the exit code to end with. start_gtk follows the
  // same rule.
  std::optional<int> guard_single_instance(const std::vector<std::string>& args);
  std::optional<int> start_gtk();
  void create_page_bridge(const std::vector<std::string>& args);
  static void watch_signals();
  void run_loop();

  // Where native events leave for the pages. Made before the worker pool so that it outlives
  // it: the pool's read loops emit into it until the pool has joined.
  std::unique_ptr<PageBridge> bridge_;
  // bridge_ is null until create_page_bridge has run, and events handed over before then are
  // dropped.
  GtkEventSink sink_{[this](const std::deque<GtkEventSink::Event>& events) {
    if (bridge_) bridge_->deliver(events);
  }};
  // The connection registry, shared by the connection commands, and the pool they run on.
  net::Conns conns_;
  net::WorkerPool pool_;
  Dispatcher dispatcher_{[this](std::function<void()> task) { pool_.post(std::move(task)); }};
  std::optional<Config> config_;
  std::string folder_;
  std::optional<SingleInstance> instance_;
  std::string origin_;
  Ready ready_{};
};

// The packaged configuration, built on a thread of its own.
bool Program::load_config() {
  config_ = config_on_big_stack();
  return config_.has_value();
}

// Comes before any window exists. A second launch hands its folder and arguments over to the
// running instance and ends with 0.
std::optional<int> Program::guard_single_instance(const std::vector<std::string>& args) {
  folder_ = SingleInstance::default_folder(config_->identifier);
  auto acquired = SingleInstance::acquire(folder_);
  // acquire has three outcomes: no instance is an error, a non-primary one means the program is
  // already running, and a primary one lets this launch go on.
  if (!acquired.instance) return fail_start(acquired.error);
  if (!acquired.instance->primary()) {
    Handover h;
    if (char* cwd = g_get_current_dir()) {
      h.cwd = cwd;
      g_free(cwd);
    }
    h.args = args;
    h.activation_token = launch_activation_token();
    SingleInstance::hand_over(folder_, h);
    return 0;
  }
  // Kept in a member because the listener that start_gtk installs holds a pointer to it for as
  // long as the loop runs.
  instance_ = std::move(acquired.instance);
  return std::nullopt;
}

// GTK, the desktop notification service and the listener for later launches.
std::optional<int> Program::start_gtk() {
  // GTK takes the window class from the program name when it initialises, so the name is set
  // first.
  g_set_prgname(config_->identifier.c_str());
  const std::string app_name(names::kApp);
  g_set_application_name(app_name.c_str());
  // Unlike gtk_init, this reports a missing display by returning false, so the failure can be
  // printed in our own words.
  if (!gtk_init_check(nullptr, nullptr)) return fail_start("cannot open the display");
  notify_init(app_name.c_str());
  // The watch fires in the main loop, so later launches are handled on the GTK thread, and
  // G_SOURCE_CONTINUE keeps it listening for the next one.
  g_unix_fd_add(
      instance_->listen_fd(), G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        if (auto h = static_cast<SingleInstance*>(data)->accept_one())
          on_second_instance(h->args, h->cwd, h->activation_token);
        return G_SOURCE_CONTINUE;
      },
      &*instance_);
  return std::nullopt;
}

// Needs the configuration and a started GTK. From here on, events from sink_ reach the pages.
void Program::create_page_bridge([[maybe_unused]] const std::vector<std::string>& args) {
  WebContext web = create_web_context({config_->identifier, config_->scheme, config_->csp});
  origin_ = bundle_origin(config_->scheme);
  bridge_ = std::make_unique<PageBridge>(web.context, origin_, dispatcher_, sink_);
#ifdef TOLVA_TEST_HOOKS
  bridge_->set_view_hook(test_driver::watch_view);
  if (std::find(args.begin(), args.end(), "--automation") != args.end()) {
    // The callback reads ready_ when a session asks for a view, not now: run() fills it only after
    // this method has returned.
    test_driver::allow_automation(web.context, *bridge_, [this]() -> WebKitWebView* {
      open_main_window(ready_);
      ShellWindow* w = main_window();
      return w != nullptr ? w->view : nullptr;
    });
  }
#endif
}

void Program::watch_signals() {
  // GLib runs these callbacks from the main loop and not inside the signal handler, so they may
  // call GTK.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        [](gpointer) -> gboolean {
          request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }
}

// When the loop is ready: the window "main", then the tray; then the loop until the end.
void Program::run_loop() {
  // Queued and not called directly, so that on_ready runs inside gtk_main, where request_exit can
  // stop the loop in the ordinary way.
  g_idle_add(on_ready, &ready_);
  gtk_main();
  // The windows go while the bridge, the sink and the pool still exist.
  for (ShellWindow* w : windows().all()) gtk_widget_destroy(GTK_WIDGET(w->window));
  if (notify_is_initted()) notify_uninit();
}

int Program::run(const std::vector<std::string>& args) {
  windows().set_sink(&sink_);
  // Registration needs only references to the members, so it can precede the configuration. The
  // files services and the resolver are left at their defaults, the system's own.
  app::register_commands(dispatcher_,
                         {.app = shell_app_ops(), .pool = pool_, .conns = conns_, .sink = sink_});
  if (!load_config()) return kFailed;
  // This tests whether there is a code, not its value: a handed-over launch returns 0 and must
  // still end here.
  if (auto code = guard_single_instance(args)) return *code;
  if (auto code = start_gtk()) return *code;
  create_page_bridge(args);
  watch_signals();
  // Filled in once config_ and bridge_ exist, since it points to both, and before run_loop passes
  // its address to on_ready.
  ready_ = Ready{&*config_, origin_, bridge_.get(), folder_ + "/tray-icon.png"};
  run_loop();
  return g_exit_code;
}

}  // namespace

// Without a running loop gtk_main_quit would have nothing to stop, so the process ends at once,
// with no destructors run. Otherwise gtk_main returns, run_loop cleans up and the stored code is
// returned.
void request_exit(int code) {
  g_exit_code = code;
  if (gtk_main_level() == 0) std::_Exit(code);
  gtk_main_quit();
}

// The temporary Program is destroyed as this statement ends, so its members are torn down before
// the exit code reaches main.
int run(const std::vector<std::string>& args) { return Program().run(args); }

}  // namespace tolva
