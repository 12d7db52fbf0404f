// UTF-8 checks and conversions for file contents and names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolva::files {

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// Each invalid sequence (its maximal start) becomes U+FFFD; valid text comes back unchanged.
std::string utf8_lossy(std::string_view s);

// Code points of valid UTF-8 text (invalid input gives U+FFFD where it breaks).
std::u32string utf8_decode(std::string_view s);
std::string utf8_encode(std::u32string_view s);

// Unicode White_Space.
bool is_white_space(char32_t c);

}  // namespace tolva::files
