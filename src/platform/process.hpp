// Starting other programs: always from an argument vector, never through a shell, so no text
// given here can change what runs.
#pragma once

#include <string>
#include <vector>

#include "core/expected.hpp"

namespace tolva::platform {

// Starts argv[0] (looked up in PATH when it has no "/") with the given arguments in a session of
// its own, with none of our descriptors beyond 0-2, and does not wait for it; the child is reaped
// in the background. Fails with the OS text, exec failures included.
Expected<> spawn_detached(const std::vector<std::string>& argv);

// The absolute path of the running executable.
Expected<std::string> self_exe_path();

// Hands the program over to an installer: a detached waiter (outliving this process) starts
// `installer` with `installer_args`, waits for it, and starts `program` again only when the
// installer exits with 0. Succeeds once the installer has been started; fails with the OS text
// when the waiter or the installer cannot be started.
Expected<> hand_over_to_installer(const std::string& installer,
                                  const std::vector<std::string>& installer_args,
                                  const std::string& program);

}  // namespace tolva::platform
