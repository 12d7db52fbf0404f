/*
 * Checks, decodes, encodes and repairs UTF-8, and tells which characters are white space. Checking
 * and decoding both step through decode_one, so they agree on what is valid. utf8_lossy builds on
 * both and re-encodes only text that fails the check.
 */
#include "files/utf8.hpp"

namespace tolva::files {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at s[i]; answers its length, or 0 for an invalid sequence, in which
// case `bad` is the length of the maximal invalid prefix to replace.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& out, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  // At least 1, so a caller that skips `bad` bytes always moves on. It grows as continuation bytes
  // are accepted.
  bad = 1;
  if (c < 0x80) {
    out = c;
    return 1;
  }
  std::size_t len;
  // Range of the second byte, narrowed for four lead bytes: E0 and F0 exclude overlong forms, ED
  // the surrogates, F4 values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The mask keeps the lead byte's payload. For E2 82 AC, len is 3 and the mask 0x0F, giving 2,
  // then 0x82, then 0x20AC.
  char32_t cp = c & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    // Text ending in E2 82 leaves with `bad` = 2, so both bytes become one replacement character.
    if (i + k >= s.size()) return 0;
    const unsigned char t = b(k);
    if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return 0;
    cp = (cp << 6) | (t & 0x3F);
    bad = k + 1;
  }
  out = cp;
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t bad;
    const std::size_t n = decode_one(s, i, cp, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::u32string utf8_decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t bad;
    const std::size_t n = decode_one(s, i, cp, bad);
    if (n == 0) {
      out.push_back(kReplacement);
      i += bad;
    } else {
      out.push_back(cp);
      i += n;
    }
  }
  return out;
}

// Expects scalar values, which is what utf8_decode yields, and picks the shortest form for each.
std::string utf8_encode(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string utf8_lossy(std::string_view s) {
  // Valid text comes back unchanged. Otherwise different inputs can give the same result, so a
  // repaired file name may not find its file again.
  if (is_valid_utf8(s)) return std::string(s);
  return utf8_encode(utf8_decode(s));
}

// The characters with Unicode's White_Space property; the zero width space U+200B is not one of
// them.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace tolva::files
