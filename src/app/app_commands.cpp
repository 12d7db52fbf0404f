/*
 * Answers the application commands, either through the hooks in AppOps or from the process
 * environment and the host name. Text from the system passes valid_utf8 before it goes into a
 * reply, and device_name shortens it with the same sequence walker, so a character is never cut in
 * half. The handlers are bound with bind_main and reply at once.
 */
#include "app/app_commands.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <utility>

namespace tolva {
namespace {

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not a well-formed scalar value.
std::size_t utf8_sequence(const std::string& s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n = 0;
  unsigned cp = 0;
  if (c < 0x80) return 1;
  // C0 and C1 could only begin overlong forms and F5 upwards would pass U+10FFFF, so neither is a
  // lead byte. E2 82 AC takes the next branch: cp grows from 2 to 0x82 to 0x20AC, and the length
  // is 3.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past U+10FFFF. Two-byte forms need no check, as
  // a lead of C2 already gives at least 0x80.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return n;
}

bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto n = utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Expects valid UTF-8: at a malformed byte i stops advancing and the result ends there. Sixty
// two-byte letters keep 120 bytes.
std::string first_scalars(const std::string& s, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t taken = 0; i < s.size() && taken < count; ++taken) i += utf8_sequence(s, i);
  return s.substr(0, i);
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string s(v);
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

std::string system_host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The last byte stays zero, so a name cut to fit is still terminated.
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  std::string s(buf);
  return valid_utf8(s) ? s : std::string();
}

// A variable that is set but empty still wins over the later sources and gives an empty name.
std::string device_name(const EnvLookup& env, const std::string& system_host_name) {
  std::string name;
  if (auto v = env("COMPUTERNAME")) {
    name = std::move(*v);
  } else if (auto h = env("HOSTNAME")) {
    name = std::move(*h);
  } else if (valid_utf8(system_host_name)) {
    name = system_host_name;
  }
  return first_scalars(name, 60);
}

void register_app_commands(Dispatcher& d, AppOps ops) {
  d.bind_main("app_quit", [quit = ops.quit](const Args&) {
    quit();
    return Result::ok();
  });
  d.bind_main("app_hide", [hide = ops.hide_main](const Args&) {
    hide();
    return Result::ok();
  });
  d.bind_main("app_show", [show = ops.show_main](const Args&) {
    show();
    return Result::ok();
  });
  d.bind_main("app_selftest", [plan = ops.selftest_plan](const Args&) {
    // Calling an empty std::function throws, so the hook is tested before use.
    if (plan) {
      if (auto p = plan()) return Result::ok(*p);
    }
    return Result::ok();
  });
  d.bind_main("app_platform", [](const Args&) { return Result::ok("linux"); });
  d.bind_main("app_device", [](const Args&) {
    return Result::ok(
        Json{{"os", "Linux"}, {"name", device_name(process_env, system_host_name())}});
  });
}

}  // namespace tolva
