/*
 * Exercises the rule that one instance runs per folder: the first to acquire the folder holds a
 * lock and listens on a socket in it, and later launches pass their working directory, arguments
 * and activation token over that socket. Both sides run in this one process, with the sender on a
 * second thread where it uses the real hand_over. Other tests write raw messages to the socket to
 * fix the wire format and what is dropped or refused.
 */
#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

namespace tolva {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
  fs::path path;
  // mkdtemp replaces the X's in place and creates the folder, so it needs a writable buffer.
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "tolva-si-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempFolder() { fs::remove_all(path); }
};

TEST(SingleInstance, TheFirstTakesTheLockAndASecondHandsOver) {
  TempFolder tmp;
  // The folder does not exist yet; acquire has to create it, with mode 0700 as checked below.
  const std::string folder = (tmp.path / "app").string();
  auto first = SingleInstance::acquire(folder);
  ASSERT_TRUE(first.instance) << first.error;
  ASSERT_TRUE(first.instance->primary());
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Both attempts come from the same process, so the lock must conflict there too; a POSIX record
  // lock, which belongs to the process, would let the second through.
  auto second = SingleInstance::acquire(folder);
  ASSERT_TRUE(second.instance) << second.error;
  EXPECT_FALSE(second.instance->primary());

  // Runs on its own thread so that the receiving side below can answer while the sender is still
  // at work.
  auto sent = std::async(std::launch::async, [&] {
    return SingleInstance::hand_over(folder, Handover{"/some/where", {"--x", "два", ""}});
  });
  // Waits up to 5 s for a connection before accept_one is called.
  pollfd p{first.instance->listen_fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  const auto got = first.instance->accept_one();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->cwd, "/some/where");
  // The empty argument must survive, so arguments can't be recovered by simply skipping empty
  // pieces.
  EXPECT_EQ(got->args, (std::vector<std::string>{"--x", "два", ""}));
  EXPECT_TRUE(sent.get());
}

// Sends `msg` to the instance in `folder` as a peer of another build might, and takes it there.
std::optional<Handover> deliver_raw(const SingleInstance& first, const std::string& folder,
                                    const std::string& msg) {
  Fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = folder + "/instance.sock";
  // Copies the closing NUL as well. Path and NUL must fit sun_path, 108 bytes on Linux, so the
  // test folder has to stay short.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
  // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
  // program. A partial send counts as failure.
  if (send(s.get(), msg.data(), msg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(msg.size()))
    return std::nullopt;
  // Ends the stream so that the receiver sees the message is complete, while the socket itself
  // stays open.
  shutdown(s.get(), SHUT_WR);
  // Sender and receiver share this thread: the connection waits in the listen queue and the data
  // in the socket buffer, so messages must be small enough to fit there.
  return first.accept_one();
}

TEST(SingleInstance, TheHandOverCarriesTheActivationToken) {
  TempFolder tmp;
  const std::string folder = (tmp.path / "app").string();
  auto first = SingleInstance::acquire(folder);
  ASSERT_TRUE(first.instance && first.instance->primary()) << first.error;
  auto sent = std::async(std::launch::async, [&] {
    return SingleInstance::hand_over(folder,
                                     Handover{"/w", {"a"}, "launcher-42-host-tolva-0_TIME1234"});
  });
  pollfd p{first.instance->listen_fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  const auto got = first.instance->accept_one();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->activation_token, "launcher-42-host-tolva-0_TIME1234");
  EXPECT_EQ(got->cwd, "/w");
  EXPECT_EQ(got->args, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(sent.get());
}

TEST(SingleInstance, ATokenThatIsNotPrintableAsciiOfBoundedLengthIsDropped) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string msg;
    std::string token;  // expected; the folder and the argument always come through
  };
  // Layout of the tagged form: the tag, then fields, each closed by a NUL, an empty field that
  // ends them, then the folder and the arguments, also NUL-terminated. With one token that is tag,
  // "token=t1\0", "\0", "/w\0a\0". The s suffix keeps the embedded NULs, which a plain literal
  // would cut off.
  const std::string tag = "tolva-handover/2"s + '\0';
  // A bad token costs only the token, not the hand-over. Unknown fields are skipped, and a message
  // without the tag is read as just folder and arguments.
  const Case cases[] = {
      {"a plain token", tag + "token=abc-1_TIME5" + '\0' + '\0' + "/w\0a\0"s, "abc-1_TIME5"},
      {"a control byte", tag + "token=ab\x01c" + '\0' + '\0' + "/w\0a\0"s, ""},
      {"a line break", tag + "token=ab\nc" + '\0' + '\0' + "/w\0a\0"s, ""},
      {"non-ASCII", tag + "token=токен" + '\0' + '\0' + "/w\0a\0"s, ""},
      {"too long",
       tag + "token=" + std::string(kMaxActivationToken + 1, 'x') + '\0' + '\0' + "/w\0a\0"s, ""},
      {"just long enough",
       tag + "token=" + std::string(kMaxActivationToken, 'x') + '\0' + '\0' + "/w\0a\0"s,
       std::string(kMaxActivationToken, 'x')},
      {"empty", tag + "token=" + '\0' + '\0' + "/w\0a\0"s, ""},
      {"an unknown field beside it",
       tag + "mood=fine" + '\0' + "token=t1" + '\0' + '\0' + "/w\0a\0"s, "t1"},
      {"no token at all", tag + '\0' + "/w\0a\0"s, ""},
      {"the plain form", "/w\0a\0"s, ""},
  };
  TempFolder tmp;
  const std::string folder = (tmp.path / "app").string();
  auto first = SingleInstance::acquire(folder);
  ASSERT_TRUE(first.instance && first.instance->primary()) << first.error;
  for (const auto& c : cases) {
    const auto got = deliver_raw(*first.instance, folder, c.msg);
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(got->activation_token, c.token) << c.what;
    EXPECT_EQ(got->cwd, "/w") << c.what;
    EXPECT_EQ(got->args, (std::vector<std::string>{"a"})) << c.what;
  }
}

TEST(SingleInstance, ATaggedHandOverWhoseFieldsNeverEndIsRefused) {
  TempFolder tmp;
  const std::string folder = (tmp.path / "app").string();
  auto first = SingleInstance::acquire(folder);
  ASSERT_TRUE(first.instance && first.instance->primary()) << first.error;
  // The length is given because of the embedded NULs: 16 for the tag, 1 NUL, 7 for "token=t" and 1
  // NUL make 25. The token's field is closed, but the empty field that should end the list is
  // absent.
  EXPECT_FALSE(
      deliver_raw(*first.instance, folder, std::string("tolva-handover/2\0token=t\0", 25)));
}

TEST(SingleInstance, TheLaunchTokenComesFromTheActivationVariables) {
  struct Case {
    const char* xdg;      // nullptr: unset
    const char* startup;  // nullptr: unset
    std::string want;
  };
  // The XDG variable is preferred, but one that is not a valid token, such as the one with a tab,
  // gives way to the startup ID. An empty result means no token.
  const Case cases[] = {
      {"wl-token", "x11-id", "wl-token"},
      {nullptr, "x11-id_TIME7", "x11-id_TIME7"},
      {"bad\ttoken", "x11-id", "x11-id"},
      {"", nullptr, ""},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    c.xdg ? setenv("XDG_ACTIVATION_TOKEN", c.xdg, 1) : unsetenv("XDG_ACTIVATION_TOKEN");
    c.startup ? setenv("DESKTOP_STARTUP_ID", c.startup, 1) : unsetenv("DESKTOP_STARTUP_ID");
    EXPECT_EQ(launch_activation_token(), c.want) << (c.xdg ? c.xdg : "-");
  }
  // The environment belongs to the whole process, so the variables must not leak into later tests.
  unsetenv("XDG_ACTIVATION_TOKEN");
  unsetenv("DESKTOP_STARTUP_ID");
}

TEST(SingleInstance, ASecondLaunchGivesUpWhenNoInstanceAnswers) {
  TempFolder tmp;
  const auto start = std::chrono::steady_clock::now();
  // The numbers are 40 tries, 25 ms apart. That makes 39 pauses, so giving up takes at least 39 ×
  // 25 = 975 ms.
  EXPECT_FALSE(SingleInstance::hand_over(tmp.path.string(), Handover{"/", {}}, 40,
                                         std::chrono::milliseconds(25)));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(39 * 25));
}

TEST(SingleInstance, TheLockPassesOnWhenTheFirstEnds) {
  TempFolder tmp;
  const std::string folder = (tmp.path / "app").string();
  {
    // Destroyed at the end of this block, which must release the lock before the next acquire.
    auto first = SingleInstance::acquire(folder);
    ASSERT_TRUE(first.instance && first.instance->primary());
  }
  auto next = SingleInstance::acquire(folder);
  ASSERT_TRUE(next.instance) << next.error;
  EXPECT_TRUE(next.instance->primary());  // the old socket file is replaced
}

TEST(SingleInstance, RefusesAFolderThatIsNotADirectoryOfOurs) {
  TempFolder tmp;
  const fs::path file = tmp.path / "plain";
  { std::ofstream(file) << "x"; }
  // A regular file stands where the folder should be; the result must carry an error text and no
  // instance.
  const auto r = SingleInstance::acquire(file.string());
  EXPECT_FALSE(r.instance);
  EXPECT_FALSE(r.error.empty());
}

}  // namespace
}  // namespace tolva
