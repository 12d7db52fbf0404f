/*
 * Wraps bodies into length-prefixed frames, cuts a byte stream back into bodies, and parses a body
 * only after a depth scan. Between pushes FrameDecoder keeps unfinished bytes in buf_, and pos_
 * marks how far it has handed them out.
 */
#include "frame.hpp"

namespace tolva::devserver {

std::string encode_frame(std::string_view body) {
  std::string out;
  out.reserve(body.size() + 4);
  const auto n = static_cast<std::uint32_t>(body.size());
  // Most significant byte first: a body of 300 bytes starts with 0, 0, 1, 44.
  out.push_back(static_cast<char>((n >> 24) & 0xff));
  out.push_back(static_cast<char>((n >> 16) & 0xff));
  out.push_back(static_cast<char>((n >> 8) & 0xff));
  out.push_back(static_cast<char>(n & 0xff));
  out.append(body);
  return out;
}

FrameDecoder::Status FrameDecoder::push(const std::uint8_t* data, std::size_t size,
                                        std::vector<std::string>& out) {
  buf_.append(reinterpret_cast<const char*>(data), size);
  while (buf_.size() - pos_ >= 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + pos_);
    const std::size_t n = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                          (std::size_t{p[2]} << 8) | std::size_t{p[3]};
    // Tested before waiting for the body, so an oversized one is never collected. pos_ stays on
    // the header, and later pushes fail again.
    if (n > kFrameLimit) return Status::too_big;
    if (buf_.size() - pos_ < 4 + n) break;
    out.emplace_back(buf_, pos_ + 4, n);
    pos_ += 4 + n;
  }
  // Compact once the consumed prefix dominates, so a long stream does not grow the buffer.
  if (pos_ > 0 && (pos_ == buf_.size() || pos_ > buf_.size() / 2)) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  return Status::ok;
}

int json_depth(std::string_view text) {
  int depth = 0, max_depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and expose its brackets to the count.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '[' || c == '{')
      max_depth = std::max(max_depth, ++depth);
    else if (c == ']' || c == '}')
      --depth;
  }
  return max_depth;
}

std::optional<nlohmann::json> parse_message(std::string_view body) {
  // Depth 32 still passes and 33 is refused.
  if (json_depth(body) > kMaxDepth) return std::nullopt;
  auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

}  // namespace tolva::devserver
