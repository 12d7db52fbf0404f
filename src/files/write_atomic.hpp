// Replacing a file's content so that a crash leaves either the old or the new content in full.
#pragma once

#include <cstdint>
#include <string>

namespace tolva::files {

// The temporary name: the final name's extension replaced by "tmp" ("vault.json" -> "vault.tmp",
// "a.b.c" -> "a.b.tmp"), ".tmp" appended when there is none ("index", ".hidden").
std::string temp_name_for(const std::string& target);

// Creates the target's folders (0700), writes the bytes to the temporary name, then renames it
// over the target. Answers "" or the OS text; on failure the target is untouched and a
// temporary file, once created, stays.
std::string write_atomic(const std::string& target, const std::uint8_t* data, std::size_t size);

}  // namespace tolva::files
