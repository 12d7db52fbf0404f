// The few primitives the server needs, over OpenSSL.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::devserver {

std::vector<std::uint8_t> random_bytes(std::size_t n);
// URL-safe base64 without padding of n random bytes: ids, session ids and tokens.
std::string random_id(std::size_t n);
// n random decimal digits.
std::string random_digits(std::size_t n);
std::string sha256_hex(const std::uint8_t* data, std::size_t size);
inline std::string sha256_hex(std::string_view s) {
  return sha256_hex(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
bool ed25519_verify(const std::vector<std::uint8_t>& pub, const std::vector<std::uint8_t>& msg,
                    const std::vector<std::uint8_t>& sig);
bool equal_secret(std::string_view a, std::string_view b);  // constant time for equal lengths

}  // namespace tolva::devserver
