// The rule every relative path from the page passes before it touches the disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolva::files {

// Joins `rel` to `base` when it names something strictly inside it: 1 to 400 bytes, no NUL, not
// absolute, parts split at "/" and "\" (repeated and trailing separators ignored, a "." after the
// first part dropped), no leading separator, no leading ".", no "..", no part ending in "." or
// holding ":". nullopt means "bad_path".
std::optional<std::string> join_rel_path(const std::string& base, std::string_view rel);

// join_rel_path against the data folder as located now.
std::optional<std::string> rel_path(std::string_view rel);

inline constexpr const char* kBadPath = "bad_path";

}  // namespace tolva::files
