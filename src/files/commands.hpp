// The native commands of the files area: the data folder (fs_*), data protection, downloads
// (dl_*), the installer (upd_*) and links.
#pragma once

#include "core/dispatcher.hpp"
#include "files/services.hpp"

namespace tolva::files {

// Binds the 18 commands on the main thread; they reach the outside world only through
// `services`.
void register_commands(Dispatcher& d, Services services);

}  // namespace tolva::files
