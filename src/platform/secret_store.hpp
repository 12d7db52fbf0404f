// The user's master key for data protection: kept in the Secret Service where one exists, else
// in a 0600 key file in the user's config folder; made on first use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"

namespace tolva::platform {

inline constexpr std::size_t kMasterKeySize = 32;

// kMasterKeySize bytes. Failure texts never hold key material.
using MasterKey = std::vector<std::uint8_t>;

// Where a keyring keeps the key, as base64 text.
class Keyring {
 public:
  virtual ~Keyring() = default;
  // Whether the service exists at all: false only when it is plainly not there (no session bus,
  // nobody owns or can start it), never because it failed to answer.
  virtual bool present() = 0;
  // The stored text, or nullopt when none is stored; fails when the service errs or is silent.
  virtual Expected<std::optional<std::string>> lookup() = 0;
  virtual Expected<> store(const std::string& secret) = 0;
};

// The Secret Service on the session bus, through libsecret.
Keyring& secret_service();

// A key file that already exists wins, so that data protected while no keyring existed stays
// readable when one appears later. Otherwise the key file is used only when no Secret Service
// exists. A service that exists but errs fails the call and changes nothing: minting a new key
// then would lock out everything protected under the one it holds. An existing key, in the file
// or in the keyring, is never replaced.
Expected<MasterKey> master_key(Keyring& keyring);
inline Expected<MasterKey> master_key() { return master_key(secret_service()); }

// Where the fallback key file lives: <config>/tolva/master.key.
std::string key_file_path();

}  // namespace tolva::platform
