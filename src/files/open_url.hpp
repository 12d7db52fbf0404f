// Opening an https link in the user's browser.
#pragma once

#include <string_view>

#include "core/dispatcher.hpp"
#include "files/services.hpp"

namespace tolva::files {

// 8 to 300 bytes, "https://" in lower case first, no white space and none of " ' < > ` ^ | { }.
bool is_openable_url(std::string_view url);

// Checks the link, then starts xdg-open with it as its one argument, without waiting.
Result open_url(const Args& args, const Services& services);

inline constexpr const char* kBadUrl = "bad_url";

}  // namespace tolva::files
