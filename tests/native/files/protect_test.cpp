/*
 * Tests sealing a secret and opening it again, mostly through the protect and unprotect commands
 * and once through the cipher functions directly. The commands take and return base64, and the key
 * comes from a file in the config folder, which the first protect creates. The tests then alter
 * the sealed bytes, the key file or the config folder, and expect one fixed error text with
 * nothing revealed or replaced.
 */
#include "files/protect.hpp"

#include <filesystem>

#include "core/base64.hpp"
#include "harness.hpp"
#include "platform/secret_store.hpp"

using namespace tolva;
using namespace tolva::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFailed = "Не удалось защитить данные входа.";

class Protect : public FilesTest {
 protected:
  std::string protect(const Bytes& b) { return ok("protect", Json{{"d", base64_encode(b)}}); }
  // Returns the whole result, since most callers here expect an error.
  Result unprotect(const std::string& b64) { return call("unprotect", Json{{"d", b64}}); }
  std::string key_file() { return env.home() + "/.config/tolva/master.key"; }
};

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

// Nobody but the owner may read the key: the file has mode 0600 and its folder 0700.
TEST_F(Protect, RoundTripsUnderAKeyFileWhenNoSecretServiceAnswers) {
  const Bytes secret = bytes_of("session token 7f3a");
  const std::string sealed = protect(secret);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(fs::file_size(key_file()), 32u);
  EXPECT_EQ(mode_of(env.home() + "/.config/tolva"), 0700u);

  auto r = unprotect(sealed);
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value(), base64_encode(secret));
  // A fresh nonce every time, and the empty secret works too.
  EXPECT_NE(protect(secret), sealed);
  // An empty secret still produces sealed data, so it can be told apart from an empty input, which
  // is refused.
  EXPECT_EQ(unprotect(protect({})).value(), "");
  // The secret is nowhere in the clear.
  const auto raw = base64_decode(sealed.c_str()).bytes;
  EXPECT_EQ(std::search(raw.begin(), raw.end(), secret.begin(), secret.end()), raw.end());
}

TEST_F(Protect, RefusesEverythingItDidNotSealItself) {
  const Bytes secret = bytes_of("password=hunter2");
  const Bytes sealed = base64_decode(protect(secret)).bytes;

  // Every single changed byte: nonce, ciphertext and tag alike.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    Bytes tampered = sealed;
    // Flips a single bit, the smallest possible change. Wherever it falls, the answer is the same
    // text, which does not tell what was wrong.
    tampered[i] ^= 0x01;
    EXPECT_EQ(unprotect(base64_encode(tampered)).error(), kFailed) << "byte " << i;
  }
  Bytes cut(sealed.begin(), sealed.end() - 1);
  EXPECT_EQ(unprotect(base64_encode(cut)).error(), kFailed);
  EXPECT_EQ(unprotect("").error(), kFailed);
  EXPECT_EQ(unprotect(base64_encode(Bytes(64, 0x5A))).error(), kFailed);
  // Text that is not base64 gets the decoder's own message, before any opening is tried. 32 is the
  // code of the blank at offset 3.
  EXPECT_EQ(unprotect("not base64!").error(), "Invalid symbol 32, offset 3.");
  EXPECT_EQ(err("protect", Json{{"d", "QQ"}}), "Invalid padding");

  // Another user: another config folder, another master key.
  env.set("XDG_CONFIG_HOME", env.root() + "/other-user");
  // The sealed bytes are intact this time. Only the key differs, because it is looked up in the
  // new config folder.
  EXPECT_EQ(unprotect(base64_encode(sealed)).error(), kFailed);
}

TEST(ProtectCipher, AnotherKeyOrEntropyDoesNotOpen) {
  const Bytes key(32, 7), other_key(32, 8), plain = bytes_of("secret");
  const auto entropy = files::protect_entropy();
  ASSERT_EQ(entropy.size(), 19u);
  const auto sealed = files::seal(key, entropy, plain);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(files::open(key, entropy, *sealed), plain);
  EXPECT_FALSE(files::open(other_key, entropy, *sealed).has_value());
  // This text has the same 19-byte length as the right one, so the content itself has to matter.
  EXPECT_FALSE(files::open(key, "tolva-protect-v1-k8", *sealed).has_value());
  EXPECT_FALSE(files::open(key, "", *sealed).has_value());
  // A 16-byte key is refused outright and is not stretched to the required 32 bytes.
  EXPECT_FALSE(files::seal(Bytes(16, 1), entropy, plain).has_value());
}

// Replacing the key would make everything sealed earlier impossible to open, so an existing file
// is left alone even when its length is wrong.
TEST_F(Protect, TheKeyFileIsKeptAndNeverReplaced) {
  const std::string sealed = protect(bytes_of("abc"));
  const std::string key = slurp(key_file());
  EXPECT_EQ(unprotect(sealed).value(), base64_encode(bytes_of("abc")));
  EXPECT_EQ(slurp(key_file()), key);

  // A damaged key file is an error, not a reason to make a new key.
  spit(key_file(), "short");
  EXPECT_EQ(err("protect", Json{{"d", "QUJD"}}), kFailed);
  EXPECT_EQ(unprotect(sealed).error(), kFailed);
  EXPECT_EQ(slurp(key_file()), "short");
  spit(key_file(), key);
  // With the old key back in place the earlier data opens again, so the failed calls in between
  // changed nothing for good.
  EXPECT_EQ(unprotect(sealed).value(), base64_encode(bytes_of("abc")));
}
