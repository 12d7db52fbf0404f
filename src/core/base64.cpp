/*
 * Turns bytes into padded base64 text and back, strictly enough that a byte string has just one
 * accepted spelling. Both directions work on groups of 24 bits, three bytes against four symbols,
 * and handle a short last group after the loop. Decoding finishes its checks before it writes, so
 * a refused text leaves `bytes` empty and sets only `error`.
 */
#include "core/base64.hpp"

#include <array>

namespace tolva {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Cannot clash with a symbol's value, since those end at 63.
constexpr std::uint8_t kInvalid = 0xff;

// Inverts kAlphabet at compile time, so decoding looks each input byte up directly: 'A' gives 0,
// '/' gives 63.
constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kInvalid);
  for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
  return values;
}
constexpr auto kValues = make_values();

std::string invalid_symbol(unsigned char c, std::size_t offset) {
  return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  // Filled with '=' beforehand, so a short tail finds its padding in place: 4 bytes take 4 * ((4 +
  // 2) / 3) = 8 characters, the last two left untouched.
  std::string out(4 * ((size + 2) / 3), '=');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3, o += 4) {
    const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (const std::size_t rest = size - i; rest > 0) {
    const std::uint32_t v = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

Base64Decoded base64_decode(std::string_view text) {
  Base64Decoded result;
  const std::size_t len = text.size();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  // Padding may only stand in the last two places of the final quartet.
  std::size_t data_len = len;
  if (len % 4 == 0 && len > 0 && in[len - 1] == '=')
    data_len = in[len - 2] == '=' ? len - 2 : len - 1;
  // Symbols are checked before the length, so "ab!" is refused for the "!" at offset 2, not for
  // its length.
  for (std::size_t i = 0; i < data_len; ++i) {
    if (kValues[in[i]] == kInvalid) {
      result.error = invalid_symbol(in[i], i);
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
  const std::size_t pad = len - data_len;
  // The bits after the last whole byte must be zero, or two texts would decode alike.
  const std::size_t last = data_len - 1;
  const std::uint8_t value = kValues[in[last]];
  // One "=" leaves 2 spare bits, two leave 4: "QQ==" ends in Q = 16, whose low 4 bits are zero,
  // while "QR==" ends in R = 17 and is refused.
  if ((pad == 1 && (value & 0x03) != 0) || (pad == 2 && (value & 0x0f) != 0)) {
    result.error = "Invalid last symbol " + std::to_string(in[last]) + ", offset " +
                   std::to_string(last) + ".";
    return result;
  }
  result.bytes.resize(len / 4 * 3 - pad);
  std::uint8_t* o = result.bytes.data();
  std::size_t i = 0;
  for (; i + 4 <= data_len; i += 4) {
    const std::uint32_t v = (kValues[in[i]] << 18) | (kValues[in[i + 1]] << 12) |
                            (kValues[in[i + 2]] << 6) | kValues[in[i + 3]];
    *o++ = static_cast<std::uint8_t>(v >> 16);
    *o++ = static_cast<std::uint8_t>(v >> 8);
    *o++ = static_cast<std::uint8_t>(v);
  }
  if (pad > 0) {
    std::uint32_t v = (kValues[in[i]] << 18) | (kValues[in[i + 1]] << 12);
    if (pad == 1) v |= kValues[in[i + 2]] << 6;
    *o++ = static_cast<std::uint8_t>(v >> 16);
    if (pad == 1) *o++ = static_cast<std::uint8_t>(v >> 8);
  }
  return result;
}

}  // namespace tolva
