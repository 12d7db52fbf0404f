/*
 * Finds or makes the master key, which lives either in a key file or as base64 text in a keyring.
 * master_key tries the file first, then the keyring, and makes a new key only when the place it
 * belongs in reports that it holds none. Any other outcome, such as an unreadable file or a failed
 * lookup, goes back to the caller as an error. Helpers wipe the temporary copies they are done
 * with, while the key returned is the caller's to look after.
 */
#include "platform/secret_store.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "core/base64.hpp"
#include "core/names.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/session_bus.hpp"
#include "platform/unique_fd.hpp"

namespace tolva::platform {
namespace {

using Key = std::vector<std::uint8_t>;

const SecretSchema* key_schema() {
  // Built once and kept for the life of the program, since callers get a pointer to it. The zeroed
  // rest of attributes marks the end of the list.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.tolva.DataProtection";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "purpose";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

constexpr const char* kPurpose = "master-key";
// What the keyring shows the user beside the key.
const std::string kKeyLabel = std::string(names::kApp) + " data protection key";

constexpr const char* kServiceName = "org.freedesktop.secrets";

struct SecretFree {
  // secret_password_free clears the text before releasing it, which g_free would not do.
  void operator()(gchar* p) const { secret_password_free(p); }
};

void wipe(std::string& s) {
  // OPENSSL_cleanse is used because a plain memset before a release may be optimised away.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

void wipe(Key& k) {
  if (!k.empty()) OPENSSL_cleanse(k.data(), k.size());
}

// The keyring's own words, for the log of whoever reads the failure; never key material.
Failure keyring_failure(const char* what, const GError* err) {
  return fail(std::string("keyring ") + what + " failed: " + (err ? err->message : "no answer"));
}

class LibsecretKeyring final : public Keyring {
 public:
  bool present() override {
    auto bus = session_bus();
    // A bus that gives no clear answer counts as present, so master_key goes on to a lookup that
    // can fail instead of making a key file.
    return bus && bus_name_state(bus.get(), kServiceName) != BusName::kAbsent;
  }

  Expected<std::optional<std::string>> lookup() override {
    GError* raw = nullptr;
    std::unique_ptr<gchar, SecretFree> pw(
        secret_password_lookup_sync(key_schema(), nullptr, &raw, "purpose", kPurpose, nullptr));
    std::unique_ptr<GError, GErrorFree> err(raw);
    // The error has to be checked first: a null password means "nothing stored" only when no error
    // was set.
    if (err) return keyring_failure("lookup", err.get());
    if (!pw) return std::optional<std::string>();
    return std::optional<std::string>(pw.get());
  }

  Expected<> store(const std::string& secret) override {
    GError* raw = nullptr;
    const gboolean ok =
        secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, kKeyLabel.c_str(),
                                   secret.c_str(), nullptr, &raw, "purpose", kPurpose, nullptr);
    std::unique_ptr<GError, GErrorFree> err(raw);
    if (!ok || err) return keyring_failure("store", err.get());
    return {};
  }
};

// The key held in a keyring's text; a text that is no key fails rather than being replaced.
Expected<Key> key_from_text(std::string& text) {
  auto decoded = base64_decode(text);
  // This clears the caller's string too, as text is a reference; it cannot be used after the call.
  wipe(text);
  Expected<Key> key = fail("the keyring holds no usable key");
  if (decoded.ok() && decoded.bytes.size() == kMasterKeySize) key = decoded.bytes;
  wipe(decoded.bytes);
  return key;
}

// Reads the key file: nullopt when it does not exist, else the key or an error.
std::optional<Expected<Key>> read_key_file(const std::string& path) {
  // With O_NOFOLLOW a link at this name fails with ELOOP, which is reported as an error and not as
  // a missing file, so no new key is made.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::nullopt;
    return os_failure(errno);
  }
  // The spare byte exposes a file that is too long: 33 bytes or more give got == 33, while a
  // proper key stops at 32 when read returns 0.
  Key key(kMasterKeySize + 1);
  std::size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      wipe(key);
      return os_failure(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != kMasterKeySize) {
    wipe(key);
    return fail("key file has the wrong size");
  }
  key.resize(kMasterKeySize);
  return key;
}

int write_key(int fd, const Key& key) {
  std::size_t put = 0;
  while (put < key.size()) {
    const ssize_t n = ::write(fd, key.data() + put, key.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    put += static_cast<std::size_t>(n);
  }
  // Synced before create_key_file links the name, so the final name is not given to data still
  // waiting to be written.
  return ::fsync(fd) == 0 ? 0 : errno;
}

// Writes a fresh key under a private temporary name and links it into place, so that the key
// file is never seen half-written and two first uses agree on one key.
Expected<Key> create_key_file(const std::string& path, const Key& key) {
  // key_file_path puts "/tolva/master.key" at the end, so a slash is there to be found.
  const auto slash = path.find_last_of('/');
  if (auto made = make_dirs(path.substr(0, slash), 0700); !made) return fail(made.error());
  const std::string tmp = path + "." + std::to_string(::getpid()) + ".new";
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return os_failure(errno);
  int err = write_key(fd.get(), key);
  fd.reset();
  // link fails with EEXIST when the name is taken, where rename would replace the key already
  // there.
  if (err == 0 && ::link(tmp.c_str(), path.c_str()) != 0) err = errno;
  ::unlink(tmp.c_str());
  // Another first use got there first; its key is returned and ours is dropped.
  if (err == EEXIST) {
    if (auto existing = read_key_file(path)) return std::move(*existing);
  }
  if (err != 0) return os_failure(err);
  return key;
}

Expected<Key> random_key() {
  Key key(kMasterKeySize);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return fail("no random bytes");
  return key;
}

Expected<Key> new_key_file(const std::string& path) {
  auto fresh = random_key();
  if (!fresh) return fresh;
  auto made = create_key_file(path, *fresh);
  wipe(*fresh);
  return made;
}

// Only reached when the keyring answered that it holds nothing.
Expected<Key> new_keyring_key(Keyring& keyring) {
  auto fresh = random_key();
  if (!fresh) return fresh;
  std::string text = base64_encode(*fresh);
  auto stored = keyring.store(text);
  wipe(text);
  // A key that could not be stored must not be used: the next start would not find it, and data
  // protected with it would be unreadable.
  if (!stored) {
    wipe(*fresh);
    return fail(stored.error());
  }
  return fresh;
}

}  // namespace

std::string key_file_path() {
  const auto config = config_dir();
  return (config ? *config : std::string(".config")) + "/tolva/master.key";
}

Keyring& secret_service() {
  static LibsecretKeyring keyring;
  return keyring;
}

Expected<MasterKey> master_key(Keyring& keyring) {
  const std::string path = key_file_path();
  // Only a missing file lets the call go on; a file of the wrong size, for instance, ends it here
  // with an error.
  if (auto from_file = read_key_file(path)) return std::move(*from_file);
  if (!keyring.present()) return new_key_file(path);
  auto found = keyring.lookup();
  if (!found) return fail(found.error());
  if (*found) return key_from_text(**found);
  return new_keyring_key(keyring);
}

}  // namespace tolva::platform
