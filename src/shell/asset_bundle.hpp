// The files of the front end and the application icons, brotli-compressed into the executable at
// build time. Nothing of the page is read from disk while the program runs.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::bundle {

struct Entry {
  std::string_view path;  // "/index.html", "/assets/main-1a2b.js"
  std::span<const unsigned char> compressed;
  std::size_t raw_size;
};

// Every file of the built front end, by its path under the site root.
std::span<const Entry> assets();
// The application icons: "/32x32.png", "/128x128.png", "/128x128@2x.png".
std::span<const Entry> icons();

const Entry* find(std::span<const Entry> entries, std::string_view path);

// The file's original bytes, or nothing when the stored data does not decode to its recorded size.
std::optional<std::string> decompress(const Entry& entry);

// The media type the page expects for a path, from its extension.
std::string_view mime_type(std::string_view path);

}  // namespace tolva::bundle
