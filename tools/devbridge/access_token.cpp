/*
 * Makes the token at start-up and checks it on each request target handed in. issue_token returns
 * the token only once it is in the file, so a caller never holds one that pages cannot read there.
 * target_has_token then looks for that text in the query string.
 */
#include "devbridge/access_token.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

#include "files/write_atomic.hpp"
#include "platform/paths.hpp"

namespace tolva::devbridge {
namespace {

// Two hex digits for each byte make a token of 64 characters.
constexpr std::size_t kTokenBytes = 32;

// The value of the query parameter `name`, empty when there is none.
std::string_view query_value(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view param = query.substr(0, amp);
    // The = must follow the name directly: for token, the parameter tokens=x has an s there and is
    // passed over. The first match wins, and its value is not percent-decoded.
    if (param.size() > name.size() && param.substr(0, name.size()) == name &&
        param[name.size()] == '=') {
      return param.substr(name.size() + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

}  // namespace

Expected<std::string> default_token_file() {
  auto dir = platform::private_temp_dir();
  if (!dir) return fail(dir.error());
  return *dir + "/devbridge.token";
}

Expected<std::string> issue_token(const std::string& path) {
  std::array<unsigned char, kTokenBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail("no random bytes for the token");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    // High half first: 0xa7 gives a7.
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  const std::string line = token + "\n";
  auto written =
      files::write_atomic(path, reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
  if (!written) return fail(written.error());
  return token;
}

bool target_has_token(std::string_view target, std::string_view token) {
  const std::string_view given = query_value(target, "token");
  // CRYPTO_memcmp reads token.size() bytes from both sides, so the lengths must agree first. An
  // empty token would otherwise match a request that carries none.
  return !token.empty() && given.size() == token.size() &&
         CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace tolva::devbridge
