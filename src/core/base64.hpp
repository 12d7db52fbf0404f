// Standard base64 with padding, the form bytes take on the bridge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolva {

using Bytes = std::vector<std::uint8_t>;

std::string base64_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64_encode(const Bytes& bytes) {
  return base64_encode(bytes.data(), bytes.size());
}

// Decodes strictly; on failure `error` holds the decoder's message, for example
// "Invalid symbol 33, offset 4." or "Invalid input length: 5".
struct Base64Decoded {
  Bytes bytes;
  std::string error;
  bool ok() const { return error.empty(); }
};
Base64Decoded base64_decode(std::string_view text);

}  // namespace tolva
