/*
 * Fixes where the master key comes from and when a new one may be made. An existing key file wins;
 * otherwise a keyring that is present is asked, and a key is created only if it answers that it
 * holds none; the file is the fallback where no service is present. Most tests pass a FakeKeyring
 * whose public fields set its behaviour and show afterwards what was stored, while TempHome keeps
 * the key file apart from the user's own.
 */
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
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first->size(), 32u);
  EXPECT_EQ(mode_of(path), 0600u);
  // The file holds the 32 raw bytes, unlike the keyring, which holds text.
  EXPECT_EQ(slurp(path), std::string(first->begin(), first->end()));
  EXPECT_EQ(platform::master_key().value(), *first);

  // Another user's folder gives another key.
  TempHome other;
  // The newer TempHome now decides the key file's path, so no key is found there and a fresh one
  // is made.
  auto second = platform::master_key();
  ASSERT_TRUE(second.ok());
  EXPECT_NE(*second, *first);
}

TEST(MasterKey, AnExistingKeyFileWins) {
  TempHome env;
  const std::string known(32, '\x42');
  spit(env.home() + "/.config/tolva/master.key", known);
  auto k = platform::master_key();
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(std::string(k->begin(), k->end()), known);
}

namespace {

// An in-memory keyring that can be absent, silent for a number of lookups, or unwilling to store.
// Tests set the fields directly between calls.
class FakeKeyring final : public platform::Keyring {
 public:
  bool exists = true;    // a Secret Service is there at all
  int silent_calls = 0;  // this many next calls fail as a service that does not answer
  bool accepts = true;
  std::optional<std::string> held;
  int stores = 0;

  bool present() override { return exists; }
  Expected<std::optional<std::string>> lookup() override {
    // Checked before held, so a silent lookup fails whether or not there is a key. An empty
    // optional is a different answer: the service replied and holds nothing.
    if (silent_calls > 0) {
      --silent_calls;
      return fail("keyring lookup failed: Timeout was reached");
    }
    return held;
  }
  Expected<> store(const std::string& secret) override {
    // Counted before the refusal, so stores shows attempts, not successes; a refused store leaves
    // held as it was.
    ++stores;
    if (!accepts) return fail("keyring store failed: the collection is locked");
    held = secret;
    return {};
  }
};

}  // namespace

TEST(MasterKey, LivesInTheKeyringWhereOneAnswers) {
  TempHome env;
  FakeKeyring keyring;
  auto first = platform::master_key(keyring);
  ASSERT_TRUE(first.ok()) << first.error();
  // The first call finds nothing and stores one new key; the second finds it, so the count stays
  // at 1.
  EXPECT_EQ(keyring.stores, 1);
  ASSERT_TRUE(keyring.held.has_value());
  // Base64 turns each 3 bytes, or a remainder, into 4 characters: 32 bytes make 11 groups, hence
  // 44.
  EXPECT_EQ(keyring.held->size(), 44u) << "the key as base64";
  EXPECT_FALSE(std::filesystem::exists(platform::key_file_path())) << "no key file beside it";
  EXPECT_EQ(platform::master_key(keyring).value(), *first);
  EXPECT_EQ(keyring.stores, 1);
}

TEST(MasterKey, UsesTheKeyFileOnlyWhereNoSecretServiceExistsOrOneIsThere) {
  TempHome env;
  FakeKeyring absent;
  absent.exists = false;
  auto fallback = platform::master_key(absent);
  ASSERT_TRUE(fallback.ok()) << fallback.error();
  EXPECT_EQ(absent.stores, 0);
  EXPECT_EQ(mode_of(platform::key_file_path()), 0600u);

  // Once a key file exists it wins, even over a keyring that holds a key.
  FakeKeyring holding;
  holding.held = std::string(44, 'A');
  // Both halves share one TempHome, so the file written by the fallback above is still there.
  EXPECT_EQ(platform::master_key(holding).value(), *fallback);
  EXPECT_EQ(holding.stores, 0);
}

// A keyring that is there but fails must fail the call and change nothing: a key minted then
// would lock out everything protected under the key it holds.
TEST(MasterKey, AKeyringThatErrsFailsTheCallAndChangesNothing) {
  const std::string held = "QkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkI=";  // 32 x 'B'
  struct Case {
    const char* what;
    std::optional<std::string> held;
    int silent_calls;
    bool accepts;
  };
  // Each case sets what is held, how many lookups go unanswered and whether storing works. All
  // must end in an error, including the text that can't be used as a key, which must not be
  // replaced.
  const Case cases[] = {
      {"silent while it holds a key", held, 1, true},
      {"silent while it holds nothing", std::nullopt, 1, true},
      {"refuses to store the first key", std::nullopt, 0, false},
      {"holds a text that is no key", std::string("bm90IGEga2V5"), 0, true},
  };
  for (const auto& c : cases) {
    TempHome env;
    FakeKeyring keyring;
    keyring.held = c.held;
    keyring.silent_calls = c.silent_calls;
    keyring.accepts = c.accepts;
    auto got = platform::master_key(keyring);
    EXPECT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error().find(held), std::string::npos) << c.what << ": no key in the text";
    // A file written here would win over the keyring on later calls and so hide the key it holds.
    EXPECT_FALSE(std::filesystem::exists(platform::key_file_path())) << c.what;
    EXPECT_EQ(keyring.held, c.held) << c.what;
  }
}

TEST(MasterKey, AKeyringThatHoldsAKeyAndIsSilentOnceKeepsThatKey) {
  TempHome env;
  FakeKeyring keyring;
  auto first = platform::master_key(keyring);
  ASSERT_TRUE(first.ok()) << first.error();
  const auto stored = keyring.held;

  // Only the next lookup fails; the count is then back to 0 and the call after it sees the held
  // key again.
  keyring.silent_calls = 1;
  EXPECT_FALSE(platform::master_key(keyring).ok());
  EXPECT_FALSE(std::filesystem::exists(platform::key_file_path()));

  auto again = platform::master_key(keyring);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(keyring.held, stored);
  EXPECT_EQ(keyring.stores, 1);
}
