// The front end's private data folder.
#pragma once

#include <string>

namespace tolva::files {

// $HOME/.vusk_office, or the relative ".vusk_office" when HOME is unset. Located afresh on every
// call and not created here: the first write below it creates it (0700).
std::string data_dir();

inline constexpr unsigned kPrivateDirMode = 0700;

}  // namespace tolva::files
