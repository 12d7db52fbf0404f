// Replacing a file's content so that a crash or a power loss leaves either the old or the new
// content in full.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/expected.hpp"

namespace tolva::files {

// The temporary name: the final name's extension replaced by "tmp" ("vault.json" -> "vault.tmp",
// "a.b.c" -> "a.b.tmp"), ".tmp" appended when there is none ("index", ".hidden").
std::string temp_name_for(const std::string& target);

// The calls whose order makes a replace durable, replaceable in tests that watch the order (a
// power loss cannot be staged in a test). `sync` and `rename` answer 0 or -1 with errno set.
struct DurableOps {
  std::function<Expected<>(int fd, const std::uint8_t* data, std::size_t size)> write;
  std::function<int(int fd)> sync;
  std::function<int(const char* from, const char* to)> rename;
};
const DurableOps& system_durable_ops();

// Creates the target's folders (0700), writes the bytes to the temporary name and flushes them
// to the disk, renames it over the target, then flushes the folder so that the rename itself
// survives a power loss. Fails with the OS text; on a failure before the rename the target is
// untouched and a temporary file, once created, stays.
Expected<> write_atomic(const std::string& target, const std::uint8_t* data, std::size_t size,
                        const DurableOps& ops = system_durable_ops());

}  // namespace tolva::files
