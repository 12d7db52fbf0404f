// Protecting small secrets for this user: AEAD under the user's master key, with the program's
// fixed entropy as associated data.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base64.hpp"
#include "core/dispatcher.hpp"

namespace tolva::files {

// The 19 bytes fixed by the build (TOLVA_PROTECT_ENTROPY); they must never change between
// versions, or earlier protected data stops opening.
std::string_view protect_entropy();

// ChaCha20-Poly1305: output = 12-byte random nonce || ciphertext || 16-byte tag.
std::optional<Bytes> seal(const Bytes& key, std::string_view entropy, const Bytes& plain);
// nullopt for another key, another entropy, or data changed in any byte.
std::optional<Bytes> open(const Bytes& key, std::string_view entropy, const Bytes& sealed);

Result protect(const Args& args);
Result unprotect(const Args& args);

inline constexpr const char* kProtectFailed = "Не удалось защитить данные входа.";

}  // namespace tolva::files
