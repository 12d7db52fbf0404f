// A stand-in update publisher: an Ed25519 key made once per test run that signs installers the
// way the real publisher does.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base64.hpp"

namespace tolva::testing {

class TestPublisher {
 public:
  static const TestPublisher& instance() {
    static const TestPublisher publisher;
    return publisher;
  }

  // The public key in base64, as TOLVA_UPDATE_KEY carries it.
  std::string key() const { return key_; }

  std::string sign(const std::string& text) const {
    std::vector<std::uint8_t> sig(64);
    std::size_t len = sig.size();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
      throw std::runtime_error("signing failed");
    }
    return base64_encode(sig);
  }

 private:
  TestPublisher() : pkey_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {
    std::vector<std::uint8_t> pub(32);
    std::size_t len = pub.size();
    if (!pkey_ || EVP_PKEY_get_raw_public_key(pkey_.get(), pub.data(), &len) != 1) {
      throw std::runtime_error("key generation failed");
    }
    key_ = base64_encode(pub);
  }

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey_;
  std::string key_;
};

}  // namespace tolva::testing
