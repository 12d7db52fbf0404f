// The one form every failed file or process operation takes on the bridge.
#pragma once

#include <string>

namespace tolva::platform {

// "<the system's message> (os error <errno>)", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace tolva::platform
