// The commands on the data folder.
#pragma once

#include "core/dispatcher.hpp"

namespace tolva::files {

Result fs_read_text(const Args& args);
Result fs_write_text(const Args& args);
Result fs_read_bytes(const Args& args);
Result fs_write_bytes(const Args& args);
// Appends `d` to the file, creating it and its folders.
Result fs_append_bytes(const Args& args);
// Up to `len` bytes from `offset` (fewer at the end of the file); null when there is no file.
Result fs_read_range(const Args& args);
Result fs_exists(const Args& args);
Result fs_remove(const Args& args);
Result fs_rename(const Args& args);
Result fs_list(const Args& args);
Result fs_list_accounts(const Args& args);

inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

}  // namespace tolva::files
