// The names the program goes by and the folders it keeps, spelled once for all native code.
#pragma once

#include <string_view>

namespace tolva::names {

// The program: application name, window title, tray title and notification sender.
inline constexpr std::string_view kApp = "Tolva";
// The product the user installs: packaged name, downloads subfolder, installer file names.
inline constexpr std::string_view kProduct = "Ombrel";
// The application identifier; it names the per-user folders of the shell.
inline constexpr std::string_view kIdentifier = "app.ombrel.desktop";
// The data folder in the user's home.
inline constexpr std::string_view kDataFolder = ".vusk_office";
// The subfolder of the user's downloads.
inline constexpr std::string_view kDownloadsFolder = kProduct;
// The name of the tray icon on the session bus.
inline constexpr std::string_view kTrayIcon = "ombrel";
// The title of a window that names none.
inline constexpr std::string_view kWindowTitle = kApp;

}  // namespace tolva::names
