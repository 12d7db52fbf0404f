/*
 * Converts between bytes and padded base64, leaving the bulk work to OpenSSL's block functions.
 * The decoder checks the symbols first, then the length, then the unused bits of the last symbol,
 * and only then decodes. That order decides which error is reported: "QQ=" fails on symbol 61 at
 * offset 2, not on its length.
 */
#include "base64.hpp"

#include <openssl/evp.h>

namespace tolva {
namespace {

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string invalid_symbol(unsigned char c, std::size_t offset) {
  return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  // Each started group of three bytes takes four characters: 4 bytes give 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a closing zero, which falls on the string's own terminator.
  std::string out(4 * ((size + 2) / 3), '\0');
  if (size == 0) return out;
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Base64Decoded base64_decode(std::string_view text) {
  Base64Decoded result;
  const std::size_t len = text.size();
  // Padding may only stand in the last two places of the final quartet.
  std::size_t pad = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      // In "ab=c" the "=" at offset 2 is refused because the text does not end in "=".
      const bool in_tail = len % 4 == 0 && i + 2 >= len && (i + 1 == len || text[len - 1] == '=');
      if (!in_tail) {
        result.error = invalid_symbol(c, i);
        return result;
      }
      ++pad;
    } else if (symbol_value(c) < 0 || pad > 0) {
      result.error = invalid_symbol(c, i);
      return result;
    }
  }
  if (len % 4 == 1) {
    result.error = "Invalid input length: " + std::to_string(len);
    return result;
  }
  if (len % 4 != 0) {
    result.error = "Invalid padding";
    return result;
  }
  if (len == 0) return result;
  // The bits after the last whole byte must be zero, or two texts would decode alike.
  const std::size_t last = len - pad - 1;
  const int value = symbol_value(static_cast<unsigned char>(text[last]));
  // "QR==" ends in R = 17, and 17 & 0x0f = 1, so it is refused; "QQ==" has Q = 16 and passes.
  if ((pad == 1 && (value & 0x03) != 0) || (pad == 2 && (value & 0x0f) != 0)) {
    result.error = "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) +
                   ", offset " + std::to_string(last) + ".";
    return result;
  }
  result.bytes.resize(len / 4 * 3);
  const int n = EVP_DecodeBlock(result.bytes.data(),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(len));
  if (n < 0) {
    result.error = "Invalid padding";
    result.bytes.clear();
    return result;
  }
  // EVP_DecodeBlock counts padding as zero bytes: "QQ==" gives n = 3, and 3 - 2 leaves one byte.
  result.bytes.resize(static_cast<std::size_t>(n) - pad);
  return result;
}

}  // namespace tolva
