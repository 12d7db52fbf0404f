/*
 * Pins down how system errors are worded, where downloads go and which folder serves for private
 * temporary files. The two folder tests build a TempHome, change files, modes or variables in it
 * and call the same function again, so the functions under test must look at the environment and
 * the disk afresh on each call. Within a test the steps build on one another and can't be
 * reordered freely.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os_error.hpp"
#include "support/temp_home.hpp"

using namespace tolva;
using namespace tolva::testing;
namespace fs = std::filesystem;

TEST(OsError, IsTheSystemMessageWithItsNumber) {
  EXPECT_EQ(platform::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(platform::os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(platform::os_error_text(ENOSPC), "No space left on device (os error 28)");
}

TEST(DownloadDir, ReadsTheUserDirsFileLikeTheDesktopDoes) {
  TempHome env;
  const std::string h = env.home();
  // Each pair is the file's content and the expected folder. A value that is not absolute after
  // $HOME is expanded falls back to Downloads, as does a key that merely starts like the right
  // one; of two assignments the later wins.
  const std::pair<std::string, std::string> cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n", h + "/Загрузки"},
      {"# comment\n  XDG_DOWNLOAD_DIR = \"/data/dl/\"\n", "/data/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", h},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", h},
      {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Dl\\\"\"\n", h + "/My \"Dl\""},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", h + "/Downloads"},
      {"XDG_DOWNLOAD_DIRX=\"/x\"\nXDG_DESKTOP_DIR=\"/y\"\n", h + "/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", "/second"},
      {"", h + "/Downloads"},
  };
  for (const auto& [file, want] : cases) {
    spit(h + "/.config/user-dirs.dirs", file);
    EXPECT_EQ(platform::download_dir().value_or("<none>"), want) << file;
  }
  // A relative XDG_CONFIG_HOME does not count.
  env.set("XDG_CONFIG_HOME", "conf");
  spit(h + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/from-default\"\n");
  EXPECT_EQ(platform::download_dir().value_or(""), "/from-default");
  env.unset("HOME");
  EXPECT_FALSE(platform::download_dir().has_value());
}

TEST(PrivateTempDir, IsAPrivateFolderOfTheUser) {
  TempHome env;
  auto r = platform::private_temp_dir();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, env.runtime() + "/tolva");
  EXPECT_EQ(mode_of(*r), 0700u);

  // A folder that others can read is made private again.
  fs::permissions(*r, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  // The mode set above is 0744; the call has to bring the existing folder back to 0700.
  EXPECT_TRUE(platform::private_temp_dir().ok());
  EXPECT_EQ(mode_of(*r), 0700u);

  // A link in its place is refused, not followed.
  const std::string first = *r;
  // fs::remove deletes only an empty directory, so this relies on nothing having been left in the
  // folder.
  fs::remove(first);
  fs::create_directories(env.root() + "/elsewhere");
  fs::create_directory_symlink(env.root() + "/elsewhere", first);
  EXPECT_EQ(platform::private_temp_dir().error(), "Not a directory (os error 20)");

  // A runtime folder open to others is not used; the cache folder serves instead.
  fs::remove(first);
  fs::permissions(env.runtime(), fs::perms::owner_all | fs::perms::others_read);
  r = platform::private_temp_dir();
  EXPECT_EQ(r.value(), env.home() + "/.cache/tolva/tmp");
  EXPECT_EQ(mode_of(*r), 0700u);

  // With all three variables gone there is no base left to derive a folder from, so the call must
  // fail.
  env.unset("XDG_RUNTIME_DIR");
  env.unset("XDG_CACHE_HOME");
  env.unset("HOME");
  EXPECT_FALSE(platform::private_temp_dir().ok());
}
