#include "files/write_atomic.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/data_folder.hpp"
#include "files/file_io.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace tolva::files {

std::string temp_name_for(const std::string& target) {
  const auto slash = target.find_last_of('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const auto dot = target.find_last_of('.');
  if (dot != std::string::npos && dot > name_at) return target.substr(0, dot) + ".tmp";
  return target + ".tmp";
}

std::string write_atomic(const std::string& target, const std::uint8_t* data, std::size_t size) {
  if (int err = platform::make_dirs(parent_of(target), kPrivateDirMode)) {
    return platform::os_error_text(err);
  }
  const std::string tmp = temp_name_for(target);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return platform::os_error_text(errno);
  int err = write_all(fd, data, size);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return platform::os_error_text(err);
  if (std::rename(tmp.c_str(), target.c_str()) != 0) return platform::os_error_text(errno);
  return "";
}

}  // namespace tolva::files
