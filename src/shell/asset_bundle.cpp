/*
 * Looks up embedded files by exact path, unpacks them and names their media type. A caller passes
 * the Entry that find returns to decompress, after checking it for null.
 */
#include "shell/asset_bundle.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace tolva::bundle {

const Entry* find(std::span<const Entry> entries, std::string_view path) {
  for (const auto& e : entries) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

std::optional<std::string> decompress(const Entry& entry) {
  std::string out(entry.raw_size, '\0');
  // Goes in as the room available and comes back as the number of bytes written.
  std::size_t size = out.size();
  // One extra byte of room would hide a stream longer than recorded; the exact size must match.
  const auto rc = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
  // A longer stream makes the decoder fail; a shorter one succeeds but leaves size below raw_size.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != entry.raw_size) return std::nullopt;
  return out;
}

std::string_view mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  for (const auto& [ext, type] : kTypes) {
    // The dot is part of the match, so "/a.mjs" does not pass as ".js". Case counts: "/A.PNG" gets
    // the fallback type.
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace tolva::bundle
