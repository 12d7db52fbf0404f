#include "files/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace tolva::files {

bool is_missing(int err) { return err == ENOENT || err == ENOTDIR; }

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash == 0 ? 1 : slash);
}

ReadResult read_whole_file(const std::string& path) {
  ReadResult r;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (is_missing(errno)) {
      r.missing = true;
    } else {
      r.error = platform::os_error_text(errno);
    }
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    r.bytes.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.error = platform::os_error_text(errno);
      r.bytes.clear();
      break;
    }
    if (n == 0) break;
    r.bytes.insert(r.bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return r;
}

int write_all(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t put = 0;
  while (put < size) {
    const ssize_t n = ::write(fd, data + put, size - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    put += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace tolva::files
