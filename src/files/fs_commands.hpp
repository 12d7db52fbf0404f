// The nine commands on the data folder.
#pragma once

#include "core/dispatcher.hpp"

namespace tolva::files {

Result fs_read_text(const Args& args);
Result fs_write_text(const Args& args);
Result fs_read_bytes(const Args& args);
Result fs_write_bytes(const Args& args);
Result fs_exists(const Args& args);
Result fs_remove(const Args& args);
Result fs_rename(const Args& args);
Result fs_list(const Args& args);
Result fs_list_accounts(const Args& args);

inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

}  // namespace tolva::files
