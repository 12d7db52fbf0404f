// The native commands of the files area: the data folder (fs_*), data protection, downloads
// (dl_*), the installer (upd_*) and links.
#pragma once

#include <functional>

#include "files/services.hpp"
#include "core/dispatcher.hpp"

namespace tolva::files {

struct AppHooks {
  std::function<void()> request_exit;  // upd_run: ask the app to exit with 0
};

// Binds the 18 commands on the main thread.
void register_commands(Dispatcher& d, AppHooks hooks);

// The same with every outside service given, for tests and tools.
void register_commands_with(Dispatcher& d, Services services);

}  // namespace tolva::files
