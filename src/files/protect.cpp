/*
 * Encrypts and decrypts small values under the user's master key with OpenSSL. Both commands go
 * through run, which decodes the argument, fetches the key, calls seal or open and encodes the
 * result. seal and open share one byte layout and must change together. The entropy is
 * authenticated but not stored in the output, so opening needs the same bytes again.
 */
#include "files/protect.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "platform/secret_store.hpp"

#ifndef TOLVA_PROTECT_ENTROPY
#error "TOLVA_PROTECT_ENTROPY must be set by the build"
#endif

namespace tolva::files {
namespace {

constexpr std::string_view kEntropy = TOLVA_PROTECT_ENTROPY;
static_assert(kEntropy.size() == 19, "the protection entropy is 19 bytes");

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Wipes the key copy when the command ends.
struct KeyGuard {
  Bytes& key;
  ~KeyGuard() {
    if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
  }
};

// A null output buffer makes EVP_CipherUpdate take the input as associated data. It serves both
// directions, since the context knows its own, and must run after init and before the text.
bool set_aad(EVP_CIPHER_CTX* ctx, std::string_view entropy) {
  int n = 0;
  return EVP_CipherUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(entropy.data()),
                          static_cast<int>(entropy.size())) == 1;
}

Result run(const Args& args, bool protecting) {
  auto decoded = base64_decode(args.bytes_b64("d"));
  if (!decoded.ok()) return Result::err(decoded.error);
  auto mk = platform::master_key();
  if (!mk) return Result::err(kProtectFailed);
  // Declared after mk and so destroyed before it, while the key bytes are still there to wipe.
  KeyGuard guard{*mk};
  auto out = protecting ? seal(*mk, protect_entropy(), decoded.bytes)
                        : open(*mk, protect_entropy(), decoded.bytes);
  // When protecting, these bytes are the secret; when unprotecting, the secret is in `out`, wiped
  // below once encoded.
  OPENSSL_cleanse(decoded.bytes.data(), decoded.bytes.size());
  if (!out) return Result::err(kProtectFailed);
  auto text = base64_encode(*out);
  OPENSSL_cleanse(out->data(), out->size());
  return Result::ok(std::move(text));
}

}  // namespace

std::string_view protect_entropy() { return kEntropy; }

std::optional<Bytes> seal(const Bytes& key, std::string_view entropy, const Bytes& plain) {
  if (key.size() != platform::kMasterKeySize) return std::nullopt;
  // The cipher adds no padding: 5 plain bytes give 12 + 5 + 16 = 33.
  Bytes out(kNonceSize + plain.size() + kTagSize);
  // Drawn straight into its place in the output, from where the init call reads it. A nonce must
  // not repeat under one key, so each call draws a new one.
  if (RAND_bytes(out.data(), kNonceSize) != 1) return std::nullopt;
  Ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  // The order is fixed: key and nonce, associated data, text, final, and then the tag, which
  // exists only after final.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), out.data()) !=
          1 ||
      !set_aad(ctx.get(), entropy) ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &n, plain.data(),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize,
                          out.data() + kNonceSize + plain.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<Bytes> open(const Bytes& key, std::string_view entropy, const Bytes& sealed) {
  // An empty value seals to exactly 28 bytes. Anything shorter is refused, which also keeps the
  // subtraction below from wrapping.
  if (key.size() != platform::kMasterKeySize || sealed.size() < kNonceSize + kTagSize) {
    return std::nullopt;
  }
  const std::size_t len = sealed.size() - kNonceSize - kTagSize;
  Bytes out(len);
  Bytes tag(sealed.end() - kTagSize, sealed.end());
  Ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  // EVP_DecryptUpdate writes plain text before it is authenticated. Only final compares the tag,
  // which must be set by then, so `out` may not be used until final answers 1.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), sealed.data()) !=
          1 ||
      !set_aad(ctx.get(), entropy) ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &n, sealed.data() + kNonceSize,
                        static_cast<int>(len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &n) != 1) {
    // Text that failed the check is wiped, not returned.
    if (!out.empty()) OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

Result protect(const Args& args) { return run(args, true); }
Result unprotect(const Args& args) { return run(args, false); }

}  // namespace tolva::files
