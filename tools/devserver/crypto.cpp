/*
 * Wraps OpenSSL's random source, SHA-256, Ed25519 check and constant-time comparison in calls on
 * standard types. The text generators draw on random_bytes, so a failing random source reaches
 * their callers as the same exception.
 */
#include "crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>

namespace tolva::devserver {

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  if (n && RAND_bytes(out.data(), static_cast<int>(n)) != 1)
    throw std::runtime_error("no randomness");
  return out;
}

std::string random_id(std::size_t n) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const auto bytes = random_bytes(n);
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (auto b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    // Bits of acc above the low `bits` are already used, and the mask drops them. Three bytes give
    // exactly four characters.
    while (bits >= 6) {
      bits -= 6;
      out.push_back(alphabet[(acc >> bits) & 63]);
    }
  }
  // The 2 or 4 bits left are padded with zeros: 32 bytes give 42 characters and this one, 43 in
  // all.
  if (bits > 0) out.push_back(alphabet[(acc << (6 - bits)) & 63]);
  return out;
}

std::string random_digits(std::size_t n) {
  std::string out;
  while (out.size() < n) {
    for (auto b : random_bytes(n)) {
      // Bytes from 250 up are dropped, which leaves 25 values for each digit; using all 256 would
      // favour 0 to 5.
      if (b < 250 && out.size() < n) out.push_back(static_cast<char>('0' + b % 10));
    }
  }
  return out;
}

std::string sha256_hex(const std::uint8_t* data, std::size_t size) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(data, size, d);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

bool ed25519_verify(const std::vector<std::uint8_t>& pub, const std::vector<std::uint8_t>& msg,
                    const std::vector<std::uint8_t>& sig) {
  if (pub.size() != 32 || sig.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size()),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument is null because Ed25519 does its own hashing and takes the message in one
  // call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

bool equal_secret(std::string_view a, std::string_view b) {
  // Sizes are compared first, since CRYPTO_memcmp reads a.size() bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tolva::devserver
