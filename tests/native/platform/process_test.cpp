/*
 * Starts real processes and checks what they received. The programs are small shell scripts that
 * write their arguments and open descriptors to files beside themselves, which the tests read
 * afterwards. A detached program is awaited by polling for its record; the hand-over tests instead
 * make this process the reaper of orphaned descendants and wait until none is left, which also
 * lets them prove that something did not run.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_home.hpp"

using namespace tolva;
using namespace tolva::testing;
namespace fs = std::filesystem;

namespace {

// The interpreter line and the owner's execute bit are both needed for the file to be started
// directly as a program.
void script(const std::string& path, const std::string& body) {
  spit(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

// Waits until `path` exists and holds a final line "end".
std::string wait_for(const std::string& path) {
  // 500 rounds of 10 ms give the script about 5 s.
  for (int i = 0; i < 500; ++i) {
    std::string s = slurp(path);
    // The size test must come first: on a shorter text, size() - 4 would wrap round and compare
    // would throw.
    if (s.size() >= 4 && s.compare(s.size() - 4, 4, "end\n") == 0) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "<timed out>";
}

// Reaps every descendant left to us (we are their subreaper), for at most 10 s.
void reap_all() {
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    // With WNOHANG, 0 means that children exist but none has ended, so the loop sleeps; a positive
    // result is a reaped child and the next is tried at once; ECHILD means none are left.
    const pid_t p = ::waitpid(-1, &status, WNOHANG);
    if (p < 0 && errno == ECHILD) return;
    if (p == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "descendants still running";
}

// A descriptor the children must not inherit, standing for our instance lock.
struct OpenDescriptor {
  // Must stay declared before fd: members are initialised in this order, and fd opens the path
  // that p was moved into.
  std::string path;
  int fd;
  // Opened without O_CLOEXEC, so the descriptor would survive an exec unless the code under test
  // takes care of it.
  explicit OpenDescriptor(std::string p)
      : path(std::move(p)), fd(::open(path.c_str(), O_RDWR | O_CREAT, 0600)) {}
  ~OpenDescriptor() { ::close(fd); }
};

// Prints its arguments one per line, then what its open descriptors name, then "end".
const char* kRecorder =
    "out=\"$(dirname \"$0\")/record\"\n"
    "{ echo \"argc=$#\"; for a in \"$@\"; do echo \"arg=$a\"; done;\n"
    "  for f in /proc/$$/fd/*; do echo \"fd=$(readlink \"$f\")\"; done; echo end; } > "
    "\"$out.tmp\"\n"
    "mv \"$out.tmp\" \"$out\"\n";

}  // namespace

TEST(SpawnDetached, PassesTheArgumentVectorAsItIsAndNoDescriptors) {
  TempHome env;
  const std::string bin = env.root() + "/bin";
  script(bin + "/fake-open", kRecorder);
  env.set("PATH", bin + ":/usr/bin:/bin");
  OpenDescriptor lock(env.root() + "/lock");
  // A value of 3 or more shows that the open succeeded and that the descriptor is not one of the
  // three standard streams.
  ASSERT_GE(lock.fd, 3);

  ASSERT_EQ(
      platform::spawn_detached({"fake-open", "https://a b", "x;y", "$(touch z)", "\"q\""}).error(),
      "");
  // The recorder writes to a .tmp file and renames it when complete, so the record never appears
  // half written.
  const std::string got = wait_for(bin + "/record");
  // One search string covers count, order and content: the program name is not counted, which
  // leaves 4 arguments, and a shell would have split "x;y" or run the touch.
  EXPECT_NE(got.find("argc=4\narg=https://a b\narg=x;y\narg=$(touch z)\narg=\"q\"\n"),
            std::string::npos)
      << got;
  EXPECT_EQ(got.find("fd=" + lock.path + "\n"), std::string::npos) << got;
  EXPECT_FALSE(fs::exists(env.root() + "/z"));
  // A program that can't be found must be reported to the caller, not lost in the detached child.
  EXPECT_EQ(platform::spawn_detached({"no-such-program-here"}).error(),
            "No such file or directory (os error 2)");
}

TEST(SelfExe, IsAnAbsolutePath) {
  auto r = platform::self_exe_path();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->front(), '/');
  EXPECT_TRUE(fs::exists(*r));
}

// As subreaper, this process inherits descendants whose own parent has exited, which is what lets
// reap_all wait for an installer and a program it did not start directly. The setting is
// process-wide, so it is undone after each test.
class HandOver : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

  // Paths with blanks, quotes and shell signs: nothing of them may be interpreted.
  TempHome env;
  // Built from env, as the two paths below are built from dir, so the declaration order of these
  // members matters.
  std::string dir = env.root() + "/we\"ird $(x) & dir;";
  std::string installer = dir + "/Ombrel_Setup_10.47.exe";
  std::string program = dir + "/tolva program";

  // The installer records its arguments in "installed" before exiting with the given code, so a
  // test can tell an installer that failed from one that never ran.
  void make(int installer_exit) {
    script(installer,
           "d=$(dirname \"$0\")\n{ echo \"argc=$# arg=$1\"; echo end; } > \"$d/installed\"\n"
           "exit " +
               std::to_string(installer_exit) + "\n");
    script(program, kRecorder);
  }
};

TEST_F(HandOver, RestartsTheProgramOnlyAfterTheInstallerSucceeds) {
  make(0);
  OpenDescriptor lock(env.root() + "/lock");
  ASSERT_EQ(platform::hand_over_to_installer(installer, {"/S"}, program).error(), "");
  // Once this returns, installer and program have both ended, so their files can be read without
  // polling.
  reap_all();
  EXPECT_EQ(slurp(dir + "/installed"), "argc=1 arg=/S\nend\n");
  const std::string restarted = slurp(dir + "/record");
  EXPECT_NE(restarted.find("argc=0\n"), std::string::npos) << restarted;
  // The restarted program inherits no descriptor of ours (the instance lock above).
  EXPECT_EQ(restarted.find("fd=" + lock.path + "\n"), std::string::npos) << restarted;
}

TEST_F(HandOver, AFailedInstallerLeavesTheProgramStopped) {
  make(3);
  ASSERT_EQ(platform::hand_over_to_installer(installer, {"/S"}, program).error(), "");
  reap_all();
  EXPECT_EQ(slurp(dir + "/installed"), "argc=1 arg=/S\nend\n");
  EXPECT_FALSE(fs::exists(dir + "/record"));
}

TEST_F(HandOver, AnInstallerThatCannotStartIsReported) {
  make(0);
  // Mode 0600 has no execute bit at all, so starting the file fails with EACCES.
  fs::permissions(installer, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(platform::hand_over_to_installer(installer, {"/S"}, program).error(),
            "Permission denied (os error 13)");
  EXPECT_EQ(platform::hand_over_to_installer(dir + "/missing.exe", {"/S"}, program).error(),
            "No such file or directory (os error 2)");
  // Lets any leftover child finish first; otherwise a program started late could escape the check
  // below.
  reap_all();
  EXPECT_FALSE(fs::exists(dir + "/record"));
}
