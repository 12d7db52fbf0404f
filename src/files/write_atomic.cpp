/*
 * Makes a replace durable by the order of its steps: the bytes go into a temporary file beside the
 * target and are flushed, the file is renamed over the target, and the folder is flushed. Each
 * step returns on its first failure, so the rename is reached only once the new bytes are flushed.
 * The calls that matter come in through DurableOps.
 */
#include "files/write_atomic.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/data_folder.hpp"
#include "files/file_io.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/unique_fd.hpp"

namespace tolva::files {
namespace {

using platform::os_failure;
using platform::UniqueFd;

Expected<> write_synced(const std::string& path, const std::uint8_t* data, std::size_t size,
                        const DurableOps& ops) {
  // O_TRUNC clears what an earlier failed attempt left under this name. A file created here with
  // mode 0600 keeps that mode through the rename.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return os_failure(errno);
  if (auto put = ops.write(fd.get(), data, size); !put) return put;
  if (ops.sync(fd.get()) != 0) return os_failure(errno);
  // A failed close counts as a failed write and stops the rename.
  return fd.close();
}

// A folder's entries reach the disk only with the folder's own flush. Some file systems cannot
// flush a folder (EINVAL); there nothing more can be done.
Expected<> sync_folder(const std::string& folder, const DurableOps& ops) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return os_failure(errno);
  if (ops.sync(fd.get()) != 0 && errno != EINVAL) return os_failure(errno);
  return {};
}

}  // namespace

std::string temp_name_for(const std::string& target) {
  const auto slash = target.find_last_of('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const auto dot = target.find_last_of('.');
  // The dot must lie beyond the name's first character: in "a.d/index" it is at 1 and name_at is
  // 4, so the result is "a.d/index.tmp".
  if (dot != std::string::npos && dot > name_at) return target.substr(0, dot) + ".tmp";
  return target + ".tmp";
}

const DurableOps& system_durable_ops() {
  static const DurableOps ops{write_all, ::fsync, std::rename};
  return ops;
}

Expected<> write_atomic(const std::string& target, const std::uint8_t* data, std::size_t size,
                        const DurableOps& ops) {
  const std::string folder = parent_of(target);
  if (auto made = platform::make_dirs(folder, kPrivateDirMode); !made) return made;
  const std::string tmp = temp_name_for(target);
  if (auto written = write_synced(tmp, data, size, ops); !written) return written;
  if (ops.rename(tmp.c_str(), target.c_str()) != 0) return os_failure(errno);
  // A failure here is reported although the target already holds the new content.
  return sync_folder(folder, ops);
}

}  // namespace tolva::files
