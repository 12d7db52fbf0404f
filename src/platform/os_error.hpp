// The one form every failed file or process operation takes on the bridge.
#pragma once

#include <string>

#include "core/expected.hpp"

namespace tolva::platform {

// "<the system's message> (os error <errno>)", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int err);

// The failure of an OS call, from its errno.
inline Failure os_failure(int err) { return fail(os_error_text(err)); }

}  // namespace tolva::platform
