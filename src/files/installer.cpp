/*
 * Stores an update that arrives in pieces, checks it against the publisher's signature and hands
 * the program over to it. upd_write takes the pieces, the first one marked `first`; then upd_run
 * verifies and starts the file, or upd_discard removes it. Each of them rebuilds the path from the
 * private temporary folder and installer_name, so they must be given the same version. The file at
 * that path is the only state they share.
 */
#include "files/installer.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "core/base64.hpp"
#include "core/names.hpp"
#include "files/file_io.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace tolva::files {
namespace {

constexpr std::size_t kMaxVersionChars = 16;
// Read size for hashing, 1 MiB, so memory use does not grow with the installer.
constexpr std::size_t kHashSlice = 1 << 20;

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Whether `sig` (base64) is the publisher's Ed25519 signature of `text` under `key` (base64).
bool signed_by(const std::string& key, const std::string& sig, const std::string& text) {
  const auto pub = base64_decode(key);
  const auto signature = base64_decode(sig);
  // Ed25519 keys have 32 bytes and signatures 64. Other lengths and broken base64 count as a
  // signature that does not match.
  if (!pub.ok() || pub.bytes.size() != 32 || !signature.ok() || signature.bytes.size() != 64) {
    return false;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.bytes.data(), pub.bytes.size()),
      &EVP_PKEY_free);
  MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx ||
      EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  // Ed25519 takes the whole message in one call and no separate digest. Errors may come back
  // negative, so only 1 counts as verified.
  return EVP_DigestVerify(ctx.get(), signature.bytes.data(), signature.bytes.size(),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

// Whether the regular file at `path` holds exactly `size` bytes whose SHA-256 is `sha` (lower
// hex). Read through one descriptor that follows no link.
bool holds(const std::string& path, std::uint64_t size, const std::string& sha) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // From here failures clear `good` instead of returning, because the bare descriptor has to reach
  // the close below.
  bool good = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  std::uint64_t total = 0;
  std::vector<unsigned char> slice(kHashSlice);
  while (good) {
    const ssize_t n = ::read(fd, slice.data(), slice.size());
    if (n < 0 && errno == EINTR) continue;
    // A failed read clears `good` before leaving the loop; the end of the file leaves it set.
    if (n < 0) good = false;
    if (n <= 0) break;
    total += static_cast<std::uint64_t>(n);
    // Stops at the first surplus byte: with size 10 and a slice of 12, `good` turns false before
    // anything is hashed.
    good = total <= size && EVP_DigestUpdate(ctx.get(), slice.data(), static_cast<size_t>(n)) == 1;
  }
  ::close(fd);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  // The loop caught a file that is too long; total != size catches one that is too short.
  if (!good || total != size || EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1)
    return false;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: 0xA7 becomes "a7". An upper-case `sha` never matches.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex == sha;
}

}  // namespace

std::string update_signed_text(const Args& args) {
  // The signature covers these exact bytes, so changing the prefix, order or separators makes
  // existing signatures fail. Version "1.2", size 10, sha "ab" and ch "x" give
  // "vusk-update|1.2|10|ab|x".
  return "vusk-update|" + args.text("version") + "|" + std::to_string(args.u64("size")) + "|" +
         args.text("sha") + "|" + args.text("ch");
}

std::string installer_name(std::string_view version) {
  std::string kept;
  for (char c : version) {
    if (kept.size() == kMaxVersionChars) break;
    // Dropping separators keeps the name inside its folder: "../1.2-b3" becomes "..1.23". The
    // limit counts kept characters, and different versions can share a name.
    if ((c >= '0' && c <= '9') || c == '.') kept += c;
  }
  return std::string(names::kProduct) + "_Setup_" + kept + ".exe";
}

Result upd_write(const Args& args) {
  auto decoded = base64_decode(args.bytes_b64("d"));
  if (!decoded.ok()) return Result::err(decoded.error);
  const auto dir = platform::private_temp_dir();
  if (!dir) return Result::err(dir.error());
  const std::string path = *dir + "/" + installer_name(args.text("version"));
  // Never through a link planted at that name; executable, since it is run next.
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (args.boolean("first") ? O_TRUNC : O_APPEND);
  // `first` empties an older file of that name. Other pieces are appended as they arrive, so a
  // wrong order leaves a file that fails the hash in upd_run.
  if (auto written = write_file(path, flags, 0700, decoded.bytes); !written) {
    return Result::err(written.error());
  }
  return Result::ok();
}

Result upd_run(const Args& args, const Services& services) {
  // Without a usable private folder no installer can have been written there.
  const auto dir = platform::private_temp_dir();
  if (!dir) return Result::err(kNoInstaller);
  const std::string installer = *dir + "/" + installer_name(args.text("version"));
  struct stat st {};
  // lstat sees a link as a link, which the S_ISREG test below then refuses.
  if (::lstat(installer.c_str(), &st) != 0) return Result::err(kNoInstaller);
  // Only the publisher's installer, exactly as signed, is ever started: anything else there is
  // removed so that it cannot be offered again.
  const std::string key = services.update_key.value_or("");
  // The order matters: the signature vouches for `size` and `sha` before holds measures the file
  // against them.
  if (key.empty() || !S_ISREG(st.st_mode) ||
      !signed_by(key, args.text("sig"), update_signed_text(args)) ||
      !holds(installer, args.u64("size"), args.text("sha"))) {
    ::unlink(installer.c_str());
    return Result::err(kNoInstaller);
  }
  // Found before the hand-over, so a failure here starts nothing and leaves the verified installer
  // in place.
  const auto program = services.program_path();
  if (!program) return Result::err(program.error());
  if (auto handed = services.hand_over(installer, {"/S"}, *program); !handed) {
    return Result::err(handed.error());
  }
  // Asked only once the hand-over succeeded; otherwise the program would close with no installer
  // started.
  services.request_exit();
  return Result::ok(true);
}

Result upd_discard(const Args& args) {
  const auto dir = platform::private_temp_dir();
  if (!dir) return Result::ok();
  const std::string installer = *dir + "/" + installer_name(args.text("version"));
  if (::unlink(installer.c_str()) != 0 && !is_missing(errno)) {
    return Result::err(platform::os_error_text(errno));
  }
  return Result::ok();
}

}  // namespace tolva::files
