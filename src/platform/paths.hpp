// Where the user's folders are, read afresh from the environment on every call so that a
// changed HOME or XDG variable takes effect at once.
#pragma once

#include <optional>
#include <string>

#include "core/expected.hpp"

namespace tolva::platform {

// $HOME when set and not empty.
std::optional<std::string> home_dir();

// $XDG_CONFIG_HOME when absolute, else $HOME/.config.
std::optional<std::string> config_dir();

// $XDG_CACHE_HOME when absolute, else $HOME/.cache.
std::optional<std::string> cache_dir();

// The user's download folder as xdg-user-dirs records it in user-dirs.dirs (XDG_DOWNLOAD_DIR),
// else $HOME/Downloads. Empty when neither can be told.
std::optional<std::string> download_dir();

// The user's private temporary folder: $XDG_RUNTIME_DIR/tolva when the runtime folder is usable,
// else <cache>/tolva/tmp. Created 0700 when missing; refused (with an OS text) when it is a link,
// not a folder, or belongs to someone else. Never a shared /tmp name.
Expected<std::string> private_temp_dir();

// Creates `path` and every missing parent with `mode`; an existing folder is fine. Fails with
// the OS text.
Expected<> make_dirs(const std::string& path, unsigned mode);

}  // namespace tolva::platform
