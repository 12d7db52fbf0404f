// A writer killed at random moments leaves the old or the new content in full, never a mix or
// nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <random>

#include "files/write_atomic.hpp"
#include "support/temp_home.hpp"

using namespace tolva;
using namespace tolva::testing;
namespace fs = std::filesystem;

namespace {

std::string content(char fill, std::size_t size) {
  std::string s(size, fill);
  // Distinct head and tail, so a torn file cannot pass for a whole one.
  s.replace(0, 6, std::string("head-") + fill);
  s.replace(size - 6, 6, std::string("tail-") + fill);
  return s;
}

bool write(const std::string& path, const std::string& data) {
  return files::write_atomic(path, reinterpret_cast<const std::uint8_t*>(data.data()), data.size())
      .ok();
}

}  // namespace

TEST(WriteAtomicCrash, SigkillAtRandomMomentsLeavesOldOrNewInFull) {
  TempHome env;
  const std::string target = env.root() + "/state/vault.json";
  const std::string tmp = env.root() + "/state/vault.tmp";
  const std::size_t size = 512 * 1024;
  const std::string a = content('A', size), b = content('B', size);
  ASSERT_TRUE(write(target, a));

  std::mt19937 rng(20261218);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  const int kills = 200;
  int saw_a = 0, saw_b = 0, torn_tmp = 0;
  for (int i = 0; i < kills; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) {
        if (!write(target, b) || !write(target, a)) ::_exit(3);
      }
    }
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

    const std::string now = slurp(target);
    ASSERT_TRUE(now == a || now == b) << "kill " << i << " left " << now.size() << " bytes";
    (now == a ? saw_a : saw_b)++;
    if (fs::exists(tmp) && fs::file_size(tmp) != size) ++torn_tmp;
  }
  std::cout << "kills: " << kills << ", old/new content found: " << saw_a << "/" << saw_b
            << ", kills that left a partial temporary file: " << torn_tmp << "\n";
  RecordProperty("kills", kills);
  RecordProperty("torn_temporary_files", torn_tmp);
  // The kills must really land inside writes, or the test shows nothing.
  EXPECT_GT(torn_tmp, 0);
  EXPECT_GT(saw_a, 0);
  EXPECT_GT(saw_b, 0);
}
