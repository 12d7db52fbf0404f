// The user's master key for data protection: kept in the Secret Service where one answers, else
// in a 0600 key file in the user's config folder; made on first use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolva::platform {

inline constexpr std::size_t kMasterKeySize = 32;

struct MasterKey {
  std::vector<std::uint8_t> key;  // kMasterKeySize bytes when ok
  std::string error;              // never holds key material
  bool ok() const { return error.empty(); }
};

// A key file that already exists wins, so that data protected while no keyring answered stays
// readable when one appears later. Otherwise the Secret Service is asked; when it does not answer
// (no session bus, no service) the key file is created.
MasterKey master_key();

// Where the fallback key file lives: <config>/tolva/master.key.
std::string key_file_path();

}  // namespace tolva::platform
