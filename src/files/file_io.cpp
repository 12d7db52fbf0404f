/*
 * Moves bytes between memory and files through raw descriptors, turning errno into an Expected
 * error where the call fails. The two readers keep a file that is not there, an empty optional
 * inside a success, apart from a read that failed. write_file opens the file, lends the descriptor
 * to write_all and closes it, so its answer covers all three steps.
 */
#include "files/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace tolva::files {

using platform::os_failure;
using platform::UniqueFd;

// ENOTDIR arises when a part before the last is a plain file: "a/b" is missing when "a" is a file.
bool is_missing(int err) { return err == ENOENT || err == ENOTDIR; }

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  // A slash at index 0 is kept, so "/a" gives "/", while "x/y/z" gives "x/y".
  return path.substr(0, slash == 0 ? 1 : slash);
}

Expected<std::optional<Bytes>> read_whole_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (is_missing(errno)) return std::optional<Bytes>();
    return os_failure(errno);
  }
  Bytes bytes;
  struct stat st {};
  // The size only reserves room. The loop reads to the end of the file, so one that grows
  // meanwhile is still read whole.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure(errno);
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  return std::optional<Bytes>(std::move(bytes));
}

Expected<std::optional<Bytes>> read_file_range(const std::string& path, std::uint64_t offset,
                                               std::uint64_t len) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (is_missing(errno)) return std::optional<Bytes>();
    return os_failure(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
  if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
  // Never more than the file holds, whatever length was asked for.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Comparing first keeps size - offset from wrapping. With size 10, offset 8 and len 5 this is 2;
  // with offset 10 it is 0, and the answer is present but empty.
  const std::uint64_t want = offset >= size ? 0 : std::min(len, size - offset);
  Bytes bytes(static_cast<std::size_t>(want));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure(errno);
    // The file shrank after fstat; the buffer is cut to what arrived.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return std::optional<Bytes>(std::move(bytes));
}

Expected<> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t put = 0;
  while (put < size) {
    const ssize_t n = ::write(fd, data + put, size - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure(errno);
    // Without this a write that takes nothing would repeat forever.
    if (n == 0) return os_failure(EIO);
    put += static_cast<std::size_t>(n);
  }
  return {};
}

Expected<> write_file(const std::string& path, int flags, mode_t mode, const Bytes& bytes) {
  UniqueFd fd(::open(path.c_str(), flags, mode));
  if (!fd.valid()) return os_failure(errno);
  if (auto put = write_all(fd.get(), bytes.data(), bytes.size()); !put) return put;
  // Closed explicitly because close can report a write error that came late.
  return fd.close();
}

}  // namespace tolva::files
