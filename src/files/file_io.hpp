// Small whole-file operations that fail with the OS text.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/expected.hpp"

namespace tolva::files {

// The file's bytes; nullopt when there is no such file (nor folder on the way).
Expected<std::optional<Bytes>> read_whole_file(const std::string& path);

// Up to `len` bytes of the file from `offset`, fewer at its end; nullopt when there is no such
// file.
Expected<std::optional<Bytes>> read_file_range(const std::string& path, std::uint64_t offset,
                                               std::uint64_t len);

// Writes all of `size` bytes to `fd`, continuing after partial writes.
Expected<> write_all(int fd, const std::uint8_t* data, std::size_t size);

// Opens `path` with `flags` (O_WRONLY and the caller's creation and link rules), writes all of
// `bytes` and closes it, a failed close included.
Expected<> write_file(const std::string& path, int flags, mode_t mode, const Bytes& bytes);

// errno values that mean "nothing there": the entry or a folder on its way is missing.
bool is_missing(int err);

// The folder part of a path ("" when it has none).
std::string parent_of(const std::string& path);

}  // namespace tolva::files
