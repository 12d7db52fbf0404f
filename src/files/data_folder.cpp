#include "files/data_folder.hpp"

#include "platform/paths.hpp"

namespace tolva::files {

std::string data_dir() {
  if (auto home = platform::home_dir()) return *home + "/.vusk_office";
  return ".vusk_office";
}

}  // namespace tolva::files
