/*
 * Checks two path helpers with tables of strings and touches no file. join_rel_path must give the
 * exact joined path below the base folder or no value at all, and temp_name_for must derive a
 * temporary name in the target's own folder.
 */
#include "files/rel_path.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "files/write_atomic.hpp"

using tolva::files::join_rel_path;

TEST(RelPath, AcceptsOnlyNamesInsideTheFolder) {
  const std::string base = "/d";
  // The limit counts rel alone: these 400 bytes pass although the joined result has 403, and 401
  // bytes are refused.
  const std::string long_name(400, 'a');
  // Rows with a NUL byte state their length, because a string made from the plain literal would
  // end there and the first of them would arrive as the valid "a".
  const struct {
    std::string rel;
    std::optional<std::string> want;  // nullopt: "bad_path"
  } cases[] = {
      {"a", "/d/a"},
      {"a/b", "/d/a/b"},
      {"a/./b", "/d/a/b"},
      {"a//b", "/d/a/b"},
      {"a/b/", "/d/a/b"},
      {"a\\b", "/d/a/b"},
      {"a\\\\b\\", "/d/a/b"},
      {"a/.", "/d/a"},
      {".hidden", "/d/.hidden"},
      {"zeta/vault.json", "/d/zeta/vault.json"},
      {"CON", "/d/CON"},
      {"a*?<", "/d/a*?<"},
      {long_name, "/d/" + long_name},  // exactly 400 bytes
      {"", std::nullopt},
      {std::string(401, 'a'), std::nullopt},
      {"a/../b", std::nullopt},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {"./a", std::nullopt},
      {".", std::nullopt},
      {"/a", std::nullopt},
      {"\\a", std::nullopt},
      {"//server/share/a", std::nullopt},
      {"\\\\?\\C:\\a", std::nullopt},
      {"C:a", std::nullopt},
      {"C:\\a", std::nullopt},
      {"C:/a", std::nullopt},
      {"a:b", std::nullopt},
      {"a/b:c", std::nullopt},
      {"name.", std::nullopt},
      {"a/...", std::nullopt},
      {"a/b./c", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {std::string("a/b\0", 4), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = join_rel_path(base, c.rel);
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << "'" << c.rel << "' gave " << got.value_or("");
    } else {
      ASSERT_TRUE(got.has_value()) << c.rel;
      EXPECT_EQ(*got, c.want) << c.rel;
    }
  }
}

TEST(WriteAtomic, TemporaryNameReplacesTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/d/vault.json", "/d/vault.tmp"}, {"/d/a.b.c", "/d/a.b.tmp"},
      {"/d/index", "/d/index.tmp"},      {"/d/.hidden", "/d/.hidden.tmp"},
      {"/d.x/index", "/d.x/index.tmp"},  {"/d/x.bin", "/d/x.tmp"},
  };
  for (const auto& [target, want] : cases) {
    EXPECT_EQ(tolva::files::temp_name_for(target), want) << target;
  }
}
