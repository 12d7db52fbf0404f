// An owned file descriptor: closed on every path out of scope, or earlier by close() where a
// failed close must be reported (it can be the first sign of lost written data).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/expected.hpp"
#include "platform/os_error.hpp"

namespace tolva::platform {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  Expected<> close() {
    if (::close(std::exchange(fd_, -1)) != 0) return os_failure(errno);
    return {};
  }

 private:
  int fd_;
};

}  // namespace tolva::platform
