/*
 * Carries out the page's file commands inside the data folder. Paths taken from the arguments pass
 * through rel_path before any system call, and a refused one answers bad_path. Reads answer null
 * for a missing file and an error for a failed read, and raw bytes travel as base64 in both
 * directions. Whole-file writes go through write_atomic, while appends go straight to the file.
 * Nothing is remembered between calls except what is on disk.
 */
#include "files/fs_commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/base64.hpp"
#include "files/data_folder.hpp"
#include "files/file_io.hpp"
#include "files/rel_path.hpp"
#include "files/utf8.hpp"
#include "files/write_atomic.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace tolva::files {
namespace {

// unique_ptr calls this only for a non-null pointer, so a failed opendir needs no special care.
struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirClose>;

Result bad_path() { return Result::err(kBadPath); }

// Turns a step that yields no value into a command's answer: a bare ok, or the step's error text.
Result done(const Expected<>& step) { return step ? Result::ok() : Result::err(step.error()); }

// Calls `each(name)` for every entry of `dir` but "." and "..", in the file system's order.
template <typename Each>
void for_each_entry(DIR* dir, Each each) {
  while (dirent* e = ::readdir(dir)) {
    // The view points into the stream's own entry and lasts only until the next readdir, so `each`
    // must copy a name it wants to keep.
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    each(name);
  }
}

}  // namespace

Result fs_read_text(const Args& args) {
  const auto path = rel_path(args.text("rel"));
  if (!path) return bad_path();
  auto read = read_whole_file(*path);
  if (!read) return Result::err(read.error());
  // The outer layer was the failure; the inner one is empty when the file does not exist.
  if (!*read) return Result::ok(nullptr);
  std::string text((*read)->begin(), (*read)->end());
  // Refused rather than repaired: a text with replacement characters, once written back, would
  // change the file's bytes.
  if (!is_valid_utf8(text)) return Result::err(kNotUtf8);
  return Result::ok(std::move(text));
}

Result fs_read_bytes(const Args& args) {
  const auto path = rel_path(args.text("rel"));
  if (!path) return bad_path();
  auto read = read_whole_file(*path);
  if (!read) return Result::err(read.error());
  if (!*read) return Result::ok(nullptr);
  // An empty file gets here too and is encoded as such; null is kept for a missing one.
  return Result::ok(base64_encode(**read));
}

Result fs_write_text(const Args& args) {
  const auto path = rel_path(args.text("rel"));
  if (!path) return bad_path();
  const std::string& text = args.text("text");
  // The length is passed along, so a NUL inside the text does not end the write.
  return done(write_atomic(*path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result fs_write_bytes(const Args& args) {
  // The bytes are checked first: a bad `d` answers the decoder's text even with a bad `rel`.
  auto decoded = base64_decode(args.bytes_b64("d"));
  if (!decoded.ok()) return Result::err(decoded.error);
  const auto path = rel_path(args.text("rel"));
  if (!path) return bad_path();
  return done(write_atomic(*path, decoded.bytes.data(), decoded.bytes.size()));
}

Result fs_append_bytes(const Args& args) {
  auto decoded = base64_decode(args.bytes_b64("d"));
  if (!decoded.ok()) return Result::err(decoded.error);
  const auto path = rel_path(args.text("rel"));
  if (!path) return bad_path();
  // O_CREAT makes the file but not its folders, so they have to exist before the open.
  if (auto made = platform::make_dirs(parent_of(*path), kPrivateDirMode); !made) return done(made);
  // A link planted at the name must not carry the bytes elsewhere.
  return done(write_file(*path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600,
                         decoded.bytes));
}

Result fs_read_range(const Args& args) {
  const auto path = rel_path(args.text("rel"));
  if (!path) return bad_path();
  const std::uint64_t offset = args.u64("offset");
  const std::uint64_t len = args.u64("len");
  auto read = read_file_range(*path, offset, len);
  if (!read) return Result::err(read.error());
  if (!*read) return Result::ok(nullptr);
  // An offset at or past the end encodes an empty value, not null, so a caller reading in steps
  // can tell the end from a missing file.
  return Result::ok(base64_encode(**read));
}

Result fs_exists(const Args& args) {
  const auto path = rel_path(args.text("rel"));
  if (!path) return bad_path();
  struct stat st {};
  // stat follows links, so a link whose target is gone answers false, as does an entry that cannot
  // be examined.
  return Result::ok(::stat(path->c_str(), &st) == 0);
}

Result fs_remove(const Args& args) {
  const auto path = rel_path(args.text("rel"));
  if (!path) return bad_path();
  // Removing what is already gone succeeds, so the command can be repeated. unlink does not take
  // folders; naming one answers the OS error.
  if (::unlink(path->c_str()) != 0 && !is_missing(errno)) {
    return Result::err(platform::os_error_text(errno));
  }
  return Result::ok();
}

Result fs_rename(const Args& args) {
  const auto from = rel_path(args.text("from"));
  if (!from) return bad_path();
  const auto to = rel_path(args.text("to"));
  if (!to) return bad_path();
  // rename creates no folders, so the target's must be made first. A file already at `to` is
  // replaced.
  if (auto made = platform::make_dirs(parent_of(*to), kPrivateDirMode); !made) return done(made);
  if (std::rename(from->c_str(), to->c_str()) != 0) {
    return Result::err(platform::os_error_text(errno));
  }
  return Result::ok();
}

Result fs_list(const Args& args) {
  const auto path = rel_path(args.text("rel"));
  if (!path) return bad_path();
  Json entries = Json::array();
  Dir dir(::opendir(path->c_str()));
  // A folder that cannot be opened, a missing one included, lists as an empty array.
  if (!dir) return Result::ok(std::move(entries));
  // Entries are looked up relative to the open folder. The descriptor belongs to the stream and
  // must not be closed separately.
  const int dfd = ::dirfd(dir.get());
  for_each_entry(dir.get(), [&](std::string_view name) {
    struct stat st {};
    // The entry itself, not what a link points to: a link to a folder is not a folder here.
    if (::fstatat(dfd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    const bool is_dir = S_ISDIR(st.st_mode);
    // File names may hold any bytes but JSON text must be UTF-8: the raw name served the lookup,
    // the repaired one goes only into the answer.
    entries.push_back(
        Json{{"name", utf8_lossy(name)},
             {"size", is_dir ? std::uint64_t{0} : static_cast<std::uint64_t>(st.st_size)},
             {"dir", is_dir}});
  });
  return Result::ok(std::move(entries));
}

Result fs_list_accounts(const Args&) {
  std::vector<std::string> names;
  const std::string base = data_dir();
  if (Dir dir{::opendir(base.c_str())}) {
    for_each_entry(dir.get(), [&](std::string_view name) {
      struct stat st {};
      const std::string vault = base + "/" + std::string(name) + "/vault.json";
      // A folder counts as an account only if its vault.json can be reached; for a plain file in
      // the base folder this stat fails.
      if (::stat(vault.c_str(), &st) == 0) names.push_back(utf8_lossy(name));
    });
  }
  // The file system's order is arbitrary; sorting by bytes makes the answer stable, with "B"
  // before "a".
  std::sort(names.begin(), names.end());
  return Result::ok(Json(names));
}

}  // namespace tolva::files
