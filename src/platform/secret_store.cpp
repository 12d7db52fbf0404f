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
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace tolva::platform {
namespace {

using Key = std::vector<std::uint8_t>;

const SecretSchema* key_schema() {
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

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct SecretFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};

void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

class LibsecretKeyring final : public Keyring {
 public:
  KeyringAnswer lookup() override {
    KeyringAnswer out;
    GError* raw = nullptr;
    std::unique_ptr<gchar, SecretFree> pw(
        secret_password_lookup_sync(key_schema(), nullptr, &raw, "purpose", kPurpose, nullptr));
    std::unique_ptr<GError, ErrorFree> err(raw);
    if (err) return out;
    out.answered = true;
    if (pw) out.secret = std::string(pw.get());
    return out;
  }

  bool store(const std::string& secret) override {
    GError* raw = nullptr;
    const gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT,
                                                   "Tolva data protection key", secret.c_str(),
                                                   nullptr, &raw, "purpose", kPurpose, nullptr);
    std::unique_ptr<GError, ErrorFree> err(raw);
    return ok && !err;
  }
};

// The key held in a keyring's text, when it is one.
std::optional<Key> key_from_text(std::string& text) {
  auto decoded = base64_decode(text);
  wipe(text);
  std::optional<Key> key;
  if (decoded.ok() && decoded.bytes.size() == kMasterKeySize) {
    key = decoded.bytes;
  }
  if (!decoded.bytes.empty()) OPENSSL_cleanse(decoded.bytes.data(), decoded.bytes.size());
  return key;
}

// Reads the key file: nullopt when it does not exist, else the key or an error.
std::optional<MasterKey> read_key_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return MasterKey{{}, os_error_text(errno)};
  }
  MasterKey mk;
  mk.key.resize(kMasterKeySize + 1);
  std::size_t got = 0;
  while (got < mk.key.size()) {
    const ssize_t n = ::read(fd, mk.key.data() + got, mk.key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      mk.error = os_error_text(errno);
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (mk.ok() && got != kMasterKeySize) mk.error = "key file has the wrong size";
  mk.key.resize(mk.ok() ? kMasterKeySize : 0);
  return mk;
}

// Writes a fresh key under a private temporary name and links it into place, so that the key
// file is never seen half-written and two first uses agree on one key.
MasterKey create_key_file(const std::string& path, const Key& key) {
  const auto slash = path.find_last_of('/');
  if (int err = make_dirs(path.substr(0, slash), 0700)) return {{}, os_error_text(err)};
  const std::string tmp = path + "." + std::to_string(::getpid()) + ".new";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {{}, os_error_text(errno)};
  std::size_t put = 0;
  int err = 0;
  while (put < key.size()) {
    const ssize_t n = ::write(fd, key.data() + put, key.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    put += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (err == 0 && ::link(tmp.c_str(), path.c_str()) != 0) err = errno;
  ::unlink(tmp.c_str());
  if (err == EEXIST) {
    if (auto existing = read_key_file(path)) return *existing;
  }
  if (err != 0) return {{}, os_error_text(err)};
  return {key, ""};
}

Key random_key() {
  Key key(kMasterKeySize);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) key.clear();
  return key;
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

MasterKey master_key(Keyring& keyring) {
  const std::string path = key_file_path();
  if (auto from_file = read_key_file(path)) return *from_file;

  auto found = keyring.lookup();
  if (found.secret) {
    if (auto key = key_from_text(*found.secret)) return {std::move(*key), ""};
  }

  Key fresh = random_key();
  if (fresh.empty()) return {{}, "no random bytes"};
  if (found.answered) {
    std::string text = base64_encode(fresh);
    const bool stored = keyring.store(text);
    wipe(text);
    if (stored) return {std::move(fresh), ""};
  }
  auto made = create_key_file(path, fresh);
  OPENSSL_cleanse(fresh.data(), fresh.size());
  return made;
}

}  // namespace tolva::platform
