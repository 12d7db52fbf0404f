// The secret a page shows to open a session. Any local process can reach a loopback port and
// claim any Origin, so only who can read the token file gets the commands.
#pragma once

#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace tolva::devbridge {

// Where the token goes when no other file is named: the program's private folder.
Expected<std::string> default_token_file();

// Mints 32 random bytes as hex and writes them, with a newline, to `path`, readable by its owner
// only. Gives the token.
Expected<std::string> issue_token(const std::string& path);

// Whether the request target ("/?token=…") carries `token`, compared in constant time.
bool target_has_token(std::string_view target, std::string_view token);

}  // namespace tolva::devbridge
