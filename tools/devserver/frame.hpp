// Length-prefixed JSON frames: a 4-byte big-endian body length, then the UTF-8 JSON body.
#pragma once
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/limits.hpp"

namespace tolva::devserver {

inline constexpr std::size_t kFrameLimit = limits::kFrameLimit;
// Deeper nesting than any message of the protocol needs is refused before parsing, so that
// printing or copying a stored value never recurses without bound.
inline constexpr int kMaxDepth = 32;

std::string encode_frame(std::string_view body);

class FrameDecoder {
 public:
  enum class Status { ok, too_big };
  // Appends bytes; complete bodies are moved into `out`. A length over the limit is an error
  // as soon as its four bytes are in.
  Status push(const std::uint8_t* data, std::size_t size, std::vector<std::string>& out);
  std::size_t buffered() const { return buf_.size() - pos_; }

 private:
  std::string buf_;
  std::size_t pos_ = 0;
};

// Nesting depth of a JSON text (brackets outside strings); no parse.
int json_depth(std::string_view text);

// A client message: an object parsed from a frame body, or nothing for invalid JSON, text
// that is not an object or nesting deeper than kMaxDepth.
std::optional<nlohmann::json> parse_message(std::string_view body);

}  // namespace tolva::devserver
