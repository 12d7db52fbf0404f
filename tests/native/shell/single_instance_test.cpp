#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

namespace tolva {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "tolva-si-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempFolder() { fs::remove_all(path); }
};

TEST(SingleInstance, TheFirstTakesTheLockAndASecondHandsOver) {
  TempFolder tmp;
  const std::string folder = (tmp.path / "app").string();
  auto first = SingleInstance::acquire(folder);
  ASSERT_TRUE(first.instance) << first.error;
  ASSERT_TRUE(first.instance->primary());
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto second = SingleInstance::acquire(folder);
  ASSERT_TRUE(second.instance) << second.error;
  EXPECT_FALSE(second.instance->primary());

  auto sent = std::async(std::launch::async, [&] {
    return SingleInstance::hand_over(folder, Handover{"/some/where", {"--x", "два", ""}});
  });
  pollfd p{first.instance->listen_fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  const auto got = first.instance->accept_one();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->cwd, "/some/where");
  EXPECT_EQ(got->args, (std::vector<std::string>{"--x", "два", ""}));
  EXPECT_TRUE(sent.get());
}

TEST(SingleInstance, ASecondLaunchGivesUpWhenNoInstanceAnswers) {
  TempFolder tmp;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SingleInstance::hand_over(tmp.path.string(), Handover{"/", {}}, 40,
                                         std::chrono::milliseconds(25)));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(39 * 25));
}

TEST(SingleInstance, TheLockPassesOnWhenTheFirstEnds) {
  TempFolder tmp;
  const std::string folder = (tmp.path / "app").string();
  {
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
  const auto r = SingleInstance::acquire(file.string());
  EXPECT_FALSE(r.instance);
  EXPECT_FALSE(r.error.empty());
}

}  // namespace
}  // namespace tolva
