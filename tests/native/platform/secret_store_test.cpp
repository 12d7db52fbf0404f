#include "platform/secret_store.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

using namespace tolva;
using namespace tolva::testing;

TEST(MasterKey, FallsBackToAPrivateKeyFileWhenNoSecretServiceAnswers) {
  TempHome env;
  const std::string path = env.home() + "/.config/tolva/master.key";
  EXPECT_EQ(platform::key_file_path(), path);
  auto first = platform::master_key();
  ASSERT_TRUE(first.ok()) << first.error;
  ASSERT_EQ(first.key.size(), 32u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(slurp(path), std::string(first.key.begin(), first.key.end()));
  EXPECT_EQ(platform::master_key().key, first.key);

  // Another user's folder gives another key.
  TempHome other;
  auto second = platform::master_key();
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second.key, first.key);
}

TEST(MasterKey, AnExistingKeyFileWins) {
  TempHome env;
  const std::string known(32, '\x42');
  spit(env.home() + "/.config/tolva/master.key", known);
  auto k = platform::master_key();
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(std::string(k.key.begin(), k.key.end()), known);
}
