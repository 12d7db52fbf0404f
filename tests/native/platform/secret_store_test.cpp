#include "platform/secret_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>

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

namespace {

class FakeKeyring final : public platform::Keyring {
 public:
  bool answers = true;
  bool accepts = true;
  std::optional<std::string> held;
  int stores = 0;

  platform::KeyringAnswer lookup() override {
    if (!answers) return {};
    return {true, held};
  }
  bool store(const std::string& secret) override {
    ++stores;
    if (accepts) held = secret;
    return accepts;
  }
};

}  // namespace

TEST(MasterKey, LivesInTheKeyringWhereOneAnswers) {
  TempHome env;
  FakeKeyring keyring;
  auto first = platform::master_key(keyring);
  ASSERT_TRUE(first.ok()) << first.error;
  EXPECT_EQ(keyring.stores, 1);
  ASSERT_TRUE(keyring.held.has_value());
  EXPECT_EQ(keyring.held->size(), 44u) << "the key as base64";
  EXPECT_FALSE(std::filesystem::exists(platform::key_file_path())) << "no key file beside it";
  EXPECT_EQ(platform::master_key(keyring).key, first.key);
  EXPECT_EQ(keyring.stores, 1);
}

TEST(MasterKey, UsesTheKeyFileWhenTheKeyringRefusesOrIsSilent) {
  TempHome env;
  FakeKeyring keyring;
  keyring.accepts = false;
  auto refused = platform::master_key(keyring);
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(mode_of(platform::key_file_path()), 0600u);

  // Once a key file exists it wins, even over a keyring that holds a key.
  keyring.accepts = true;
  keyring.held = std::string(44, 'A');
  EXPECT_EQ(platform::master_key(keyring).key, refused.key);

  TempHome other;
  FakeKeyring silent;
  silent.answers = false;
  auto fallback = platform::master_key(silent);
  ASSERT_TRUE(fallback.ok());
  EXPECT_EQ(silent.stores, 0);
  EXPECT_TRUE(std::filesystem::exists(platform::key_file_path()));
}
