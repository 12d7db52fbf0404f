// What the commands need from the outside world, replaceable in tests so that no browser or
// file manager opens and no real program is restarted.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"

namespace tolva::files {

struct Services {
  // Starts argv detached.
  std::function<Expected<>(const std::vector<std::string>& argv)> spawn;
  // Asks the file manager to show the file selected; false when none can be reached.
  std::function<bool(const std::string& path)> show_item;
  // The program's own absolute path for the restart after an update.
  std::function<Expected<std::string>()> program_path;
  // Starts the installer from a detached waiter that restarts `program` when it exits with 0.
  std::function<Expected<>(const std::string& installer, const std::vector<std::string>& args,
                           const std::string& program)>
      hand_over;
  // Asks the application to exit with code 0.
  std::function<void()> request_exit;
  // The publisher's Ed25519 public key (base64) that an installer's signature must verify
  // against; the packaged one when not given, and none means no installer is ever run.
  std::optional<std::string> update_key;
};

// The real services of this platform, with `request_exit` left to the caller.
Services system_services();

}  // namespace tolva::files
