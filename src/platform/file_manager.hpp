// Showing a file selected in the desktop's file manager.
#pragma once

#include <string>

namespace tolva::platform {

// Sends the freedesktop FileManager1 ShowItems call for the absolute `path` on the session bus,
// without waiting for the file manager. Answers false when no session bus answers or no file
// manager owns or can be started for that name; the caller then opens the folder instead.
bool show_item_in_file_manager(const std::string& path);

}  // namespace tolva::platform
