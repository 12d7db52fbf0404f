// The real services behind dl_reveal and open_url: a private session bus with a stand-in file
// manager, and a stand-in xdg-open first in PATH, so that nothing of the desktop is touched.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/file_manager.hpp"
#include "platform/secret_store.hpp"
#include "support/temp_home.hpp"
#include "support/wired_commands.hpp"

// POSIX leaves this declaration to the program. It is passed on so that the daemon starts with the
// environment of the test.
extern char** environ;

using namespace tolva;
using namespace tolva::testing;
namespace fs = std::filesystem;

namespace {

// A dbus-daemon of our own, with no service files, so nothing can be started through it.
class PrivateBus {
 public:
  // Waits for the daemon's socket file for up to 500 steps of 10 ms, about 5 s. A failed start
  // does not throw, so callers check up() before they use the address.
  explicit PrivateBus(const std::string& dir) {
    const std::string config = dir + "/bus.conf";
    socket_ = dir + "/bus";
    spit(config,
         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:path=" +
             socket_ +
             "</listen>"
             "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
             "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
    const std::string arg = "--config-file=" + config;
    // argv points into arg, which therefore has to live until the spawn is done. With --nofork the
    // daemon keeps the pid that the spawn returned, and the destructor can stop that very process.
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(arg.c_str()),
                    const_cast<char*>("--nofork"), nullptr};
    // posix_spawnp returns its error instead of setting errno, and pid_ has no reliable value
    // after a failure, so it is set back to -1.
    if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    for (int i = 0; i < 500 && pid_ > 0 && !fs::exists(socket_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~PrivateBus() {
    // A pid of -1 must not reach kill, which would then signal every process this user may signal.
    // waitpid collects the ended daemon so that no zombie stays behind.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool up() const { return pid_ > 0 && fs::exists(socket_); }
  std::string address() const { return "unix:path=" + socket_; }

 private:
  pid_t pid_ = -1;
  std::string socket_;
};

// Owns a bus name on its own connection and thread. As the file manager it records ShowItems;
// owning any other name it serves no object, so the bus answers every call to it with an error.
class FakeService {
 public:
  explicit FakeService(const std::string& address,
                       std::string name = "org.freedesktop.FileManager1")
      : name_(std::move(name)) {
    // The thread starts in the body and not in the initializer list, because run uses members
    // declared after thread_. The constructor then waits for ready_, so the name has been asked
    // for before a test makes its first call.
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return ready_; });
  }
  ~FakeService() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owns_name() const { return owns_; }
  // Waits up to 5 s for the first ShowItems call.
  std::vector<std::string> wait_for_call() {
    std::unique_lock lock(mu_);
    // After a timeout the list is empty, so the comparison in the test fails instead of hanging.
    cv_.wait_for(lock, std::chrono::seconds(5), [this] { return !uris_.empty(); });
    return uris_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                      gpointer self_ptr) {
    // Runs on the service's thread, while the test reads uris_ from its own, hence the lock below.
    // The pointer is the one given when the object was registered.
    auto* self = static_cast<FakeService*>(self_ptr);
    if (g_strcmp0(method, "ShowItems") == 0) {
      GVariantIter* iter = nullptr;
      const gchar* startup = nullptr;
      // The iterator is allocated here and freed below. The strings read with "&s" are borrowed
      // from params, and push_back copies them.
      g_variant_get(params, "(as&s)", &iter, &startup);
      std::lock_guard lock(self->mu_);
      const gchar* uri = nullptr;
      while (g_variant_iter_next(iter, "&s", &uri)) self->uris_.push_back(uri);
      g_variant_iter_free(iter);
      self->cv_.notify_all();
    }
    // ShowItems returns nothing, but the caller still needs this empty reply, or it would wait
    // until its call timed out.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  void run(const std::string& address) {
    // GDBus delivers method calls to the context that was the thread's default when the object was
    // registered. This one is pushed before that, so on_call runs in the loop below.
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    // A connection apart from the process-wide shared one, so the service is a separate client of
    // the bus. The message-bus flag makes it say Hello, which the bus requires before it grants a
    // name.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
        nullptr);
    if (conn != nullptr && info != nullptr) {
      GDBusInterfaceVTable vtable{};
      vtable.method_call = on_call;
      // The object is registered before the name is requested, so a caller that finds the name
      // finds the object behind it as well.
      if (name_ == "org.freedesktop.FileManager1") {
        g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1",
                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
      }
      GVariant* reply = g_dbus_connection_call_sync(
          conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", name_.c_str(), 0u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        // The code 1 means that this connection is now the primary owner of the name.
        owns_ = code == 1;
        g_variant_unref(reply);
      }
      loop_ = g_main_loop_new(ctx, FALSE);
    }
    {
      // Set after a failed connection too, so the constructor does not wait forever; the failure
      // shows as owns_name() being false.
      std::lock_guard lock(mu_);
      ready_ = true;
    }
    cv_.notify_all();
    // Serves calls until the destructor quits the loop. Closing the connection afterwards gives up
    // the name on the bus.
    if (loop_) g_main_loop_run(loop_);
    if (loop_) g_main_loop_unref(loop_);
    if (info) g_dbus_node_info_unref(info);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::string name_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  // owns_ and loop_ are written before ready_ is set under mu_, so whoever has waited for ready_
  // can read them without the lock.
  bool owns_ = false;
  GMainLoop* loop_ = nullptr;
  std::vector<std::string> uris_;
};

std::string wait_for_file(const std::string& path) {
  for (int i = 0; i < 500 && !fs::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return slurp(path);
}

}  // namespace

TEST(Desktop, RevealUsesTheFileManagerElseXdgOpenAndLinksGoToXdgOpen) {
  TempHome env;
  PrivateBus bus(env.root());
  ASSERT_TRUE(bus.up()) << "dbus-daemon did not start";
  env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  // The stand-in xdg-open records its arguments.
  const std::string bin = env.root() + "/bin";
  // Records the number of arguments and then each one on its own line, so a split or added
  // argument would show. The file is written under another name and then moved, so a reader that
  // sees "opened" sees all of it.
  spit(bin + "/xdg-open",
       "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/opened.new\"\n"
       "mv \"$(dirname \"$0\")/opened.new\" \"$(dirname \"$0\")/opened\"\n");
  fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
  // The system directories stay in PATH because the script needs dirname and mv.
  env.set("PATH", bin + ":/usr/bin:/bin");

  // The bus outlives nothing of ours: do not let its end stop the test process.
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Fetched after the address was set, because GIO reads the variable when it connects. This
  // object is shared within the process, so the setting below also covers the code under test.
  ASSERT_NE(shared, nullptr);
  g_dbus_connection_set_exit_on_close(shared, FALSE);

  int exits = 0;
  AppOps ops = idle_app_ops();
  ops.quit = [&] { ++exits; };
  WiredCommands commands(ops);
  // Dereferences the answer, so each command called through it must have replied by then.
  auto call = [&](std::string_view name, const Json& args) { return *commands.call(name, args); };

  // A bus without a Secret Service: the master key goes to the key file.
  auto sealed = call("protect", Json{{"d", "c2VjcmV0"}});
  ASSERT_TRUE(sealed.is_ok()) << sealed.error();
  EXPECT_TRUE(fs::exists(platform::key_file_path()));
  EXPECT_EQ(call("unprotect", Json{{"d", sealed.value()}}).value(), "c2VjcmV0");

  // Spaces, Cyrillic letters and the # have to be escaped in a file URI; a bare # would start a
  // fragment and cut the name.
  auto begun = call("dl_begin", Json{{"name", "снимок экрана #1.png"}});
  ASSERT_TRUE(begun.is_ok()) << begun.error();
  const std::string path = begun.value();

  // No file manager on the bus: the folder opens through xdg-open.
  EXPECT_TRUE(call("dl_reveal", Json{{"path", path}}).is_ok());
  // One argument, and it is the folder and not the file.
  EXPECT_EQ(wait_for_file(bin + "/opened"), "1\n" + env.downloads() + "\n");
  // Removed so that a later look finds only what a later call wrote.
  fs::remove(bin + "/opened");

  {
    // The service lives in this block only, and its name leaves the bus with it.
    FakeService fm(bus.address());
    ASSERT_TRUE(fm.owns_name());
    EXPECT_TRUE(call("dl_reveal", Json{{"path", path}}).is_ok());
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    EXPECT_EQ(fm.wait_for_call(), std::vector<std::string>{uri});
    g_free(uri);
  }
  EXPECT_FALSE(fs::exists(bin + "/opened")) << "the file manager answered; no folder opened";

  EXPECT_TRUE(call("open_url", Json{{"url", "https://example.org/a?b=1&c=$(x)"}}).is_ok());
  // $(x) and & arrive as plain text in a single argument, so no shell has read the link.
  EXPECT_EQ(wait_for_file(bin + "/opened"), "1\nhttps://example.org/a?b=1&c=$(x)\n");
  EXPECT_EQ(call("open_url", Json{{"url", "http://example.org"}}).error(), "bad_url");

  // xdg-open missing altogether.
  env.set("PATH", env.root() + "/empty");
  // The link itself passes the check; the error is that of starting a program which is not in
  // PATH.
  EXPECT_EQ(call("open_url", Json{{"url", "https://a"}}).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(exits, 0);
  // GIO keeps no reference of its own to the shared connection. Once the last one is gone, the
  // next g_bus_get_sync connects to the address set by then.
  g_object_unref(shared);
}

// A Secret Service that is there but fails every call must fail protection, not drop the key to
// a new key file that would win from then on over the key the keyring holds.
TEST(Desktop, AKeyringThatErrsFailsProtectionAndMakesNoKeyFile) {
  TempHome env;
  PrivateBus bus(env.root());
  ASSERT_TRUE(bus.up()) << "dbus-daemon did not start";
  env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(shared, nullptr);
  g_dbus_connection_set_exit_on_close(shared, FALSE);

  WiredCommands commands;
  auto call = [&](std::string_view name, const Json& args) { return *commands.call(name, args); };
  {
    // The name has an owner but no object, so calls to it come back as errors. That differs from
    // the test above, where nobody owned the name and the key file was used.
    FakeService keyring(bus.address(), "org.freedesktop.secrets");
    ASSERT_TRUE(keyring.owns_name());
    EXPECT_EQ(call("protect", Json{{"d", "c2VjcmV0"}}).error(),
              "Не удалось защитить данные входа.");
    // Unprotecting needs the master key as well, so it fails with the same text.
    EXPECT_EQ(call("unprotect", Json{{"d", std::string(40, 'A')}}).error(),
              "Не удалось защитить данные входа.");
    EXPECT_FALSE(fs::exists(platform::key_file_path()));
  }
  g_object_unref(shared);
}
