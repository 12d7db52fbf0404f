// Small whole-file operations that answer the OS text of a failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.hpp"

namespace tolva::files {

struct ReadResult {
  bool missing = false;  // no such file (nor folder on the way)
  Bytes bytes;
  std::string error;
};
ReadResult read_whole_file(const std::string& path);

// Writes all of `size` bytes to `fd`, continuing after partial writes; answers 0 or an errno.
int write_all(int fd, const std::uint8_t* data, std::size_t size);

// errno values that mean "nothing there": the entry or a folder on its way is missing.
bool is_missing(int err);

// The folder part of a path ("" when it has none).
std::string parent_of(const std::string& path);

}  // namespace tolva::files
