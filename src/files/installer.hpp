// Writing a downloaded installer into the user's private temporary folder and handing the
// program over to it.
#pragma once

#include <string>
#include <string_view>

#include "core/dispatcher.hpp"
#include "files/services.hpp"

namespace tolva::files {

// "Ombrel_Setup_" + the version's digits and dots (the first 16 of them) + ".exe".
std::string installer_name(std::string_view version);

Result upd_write(const Args& args);
// The text the publisher signs for an installer {version, size, sha, ch}.
std::string update_signed_text(const Args& args);
// Checks the publisher's signature `sig` of {version, size, sha, ch} with the packaged key and
// the file's size and SHA-256 against them (a failure removes the file), then starts the
// installer with "/S" through a detached waiter that restarts this program only when the
// installer exits with 0, asks the application to exit with 0 and answers true.
Result upd_run(const Args& args, const Services& services);
// Removes the installer of `version` after a failed or refused download; none there is fine.
Result upd_discard(const Args& args);

inline constexpr const char* kNoInstaller = "Сначала скачай обновление.";

}  // namespace tolva::files
