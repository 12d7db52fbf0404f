/*
 * Places the data folder under the home directory, or relative to the working directory without
 * one.
 */
#include "files/data_folder.hpp"

#include "core/names.hpp"
#include "platform/paths.hpp"

namespace tolva::files {

std::string data_dir() {
  const std::string folder(names::kDataFolder);
  if (auto home = platform::home_dir()) return *home + "/" + folder;
  return folder;
}

}  // namespace tolva::files
