// Small helpers shared by the hub's request handlers.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.hpp"

namespace tolva::devserver {

// Each inner pair starts with a string, so the JSON library builds an object and not an array:
// {"t":"error","code":code}.
inline nlohmann::json error_reply(const std::string& code) {
  return {{"t", "error"}, {"code", code}};
}
inline nlohmann::json ok_reply() { return {{"t", "ok"}}; }

// A missing key and a value of another type give the same nullopt, so callers can't tell them
// apart; an empty string is a value and is returned.
inline std::optional<std::string> str_field(const nlohmann::json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A number sent as text ("5") or with a fraction part (5.0) gives nullopt; nothing is converted or
// rounded.
inline std::optional<std::int64_t> int_field(const nlohmann::json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 9'007'199'254'740'992ULL)
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  return std::nullopt;
}

// Base64 text of exactly `size` bytes (any size when 0).
inline std::optional<std::vector<std::uint8_t>> b64_field(const nlohmann::json& m, const char* key,
                                                          std::size_t size = 0) {
  auto s = str_field(m, key);
  if (!s) return std::nullopt;
  auto d = tolva::base64_decode(*s);
  // With size 32, text that decodes to 31 or 33 bytes is refused just like text that doesn't
  // decode.
  if (!d.ok() || (size && d.bytes.size() != size)) return std::nullopt;
  return std::move(d.bytes);
}

inline std::string b64(const std::vector<std::uint8_t>& bytes) {
  return tolva::base64_encode(bytes);
}

}  // namespace tolva::devserver
