// The six application commands: quit, hide, show, self-test plan, platform and device name.
// They reach the windows only through AppOps, so the development endpoint can use them too.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/dispatcher.hpp"

namespace tolva {

struct AppOps {
  std::function<void()> quit;       // end the program with exit code 0
  std::function<void()> hide_main;  // hide the window "main" when it exists
  std::function<void()> show_main;  // un-minimise, show and focus it when it exists
  // The self-test plan, when a test build supplies one; the shipped program never does.
  std::function<std::optional<std::string>()> selftest_plan;
};

void register_app_commands(Dispatcher& d, AppOps ops);

// Reads one environment variable: nothing when unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// COMPUTERNAME, else HOSTNAME, else the system's host name; the first 60 Unicode scalar values.
std::string device_name(const EnvLookup& env, const std::string& system_host_name);

// The process environment and host name, as app_device sees them.
std::optional<std::string> process_env(const char* name);
std::string system_host_name();

}  // namespace tolva
