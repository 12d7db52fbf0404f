#include "platform/os_error.hpp"

#include <cstring>

namespace tolva::platform {

std::string os_error_text(int err) {
  char buf[256];
  // The GNU strerror_r may return a static text instead of filling buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

}  // namespace tolva::platform
