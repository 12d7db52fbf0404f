// The downloads subfolder: naming new files, the path check, and the four dl_ commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/dispatcher.hpp"
#include "files/services.hpp"

namespace tolva::files {

// The user's download folder with the subfolder "Ombrel"; "./Ombrel" when no folder can be told.
std::string downloads_dir();

// The safe base name for `name`: forbidden and control characters replaced by "_", white space
// and then dots trimmed from both ends, "файл" for nothing, "_" before a reserved device name,
// at most 150 characters and 240 bytes.
std::string download_base_name(std::string_view name);

// The n-th candidate for a base name: the name itself for n = 1, else "stem (n).ext".
std::string numbered_name(const std::string& base, int n);

// The path check: `path` must name a file directly inside `folder`, compared part by part as
// written ("/" and "\" alike, repeated separators ignored), and hold no double quote or control
// character. Answers the path to use, or nullopt for "bad_path".
std::optional<std::string> check_download_path(const std::string& folder, std::string_view path);

Result dl_begin(const Args& args);
Result dl_append(const Args& args);
Result dl_exists(const Args& args);
Result dl_reveal(const Args& args, const Services& services);

inline constexpr int kMaxVariants = 999;
inline constexpr const char* kTooMany = "too_many";
// Followed by the reason, when the folder's own path could never pass the path check.
inline constexpr const char* kFolderUnusable = "Папка загрузок недоступна: ";

}  // namespace tolva::files
