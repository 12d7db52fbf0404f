/*
 * Carries OpenSSL's reads and writes over a socket with send and recv. The descriptor sits in the
 * BIO's data pointer, and one method table, built on first use, serves every BIO. A call that
 * would block returns -1 with a retry flag set, which OpenSSL reports as wanting to read or write;
 * -1 without the flag is a failure.
 */
#include "net/socket_bio.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace tolva::net {
namespace {

int fd_of(BIO* b) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b))); }

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

int socket_write(BIO* b, const char* data, int len) {
  // A retry flag left from the last call would make a real failure look like a wait.
  BIO_clear_retry_flags(b);
  ssize_t n;
  do {
    n = ::send(fd_of(b), data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (would_block(errno)) BIO_set_retry_write(b);
    return -1;
  }
  return static_cast<int>(n);
}

int socket_read(BIO* b, char* out, int len) {
  BIO_clear_retry_flags(b);
  ssize_t n;
  do {
    n = ::recv(fd_of(b), out, static_cast<std::size_t>(len), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (would_block(errno)) BIO_set_retry_read(b);
    return -1;
  }
  // Remembers that the peer ended its stream, for the BIO_CTRL_EOF query below.
  if (n == 0) BIO_set_flags(b, BIO_FLAGS_IN_EOF);
  return static_cast<int>(n);
}

long socket_ctrl(BIO* b, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      // Nothing is buffered here, so a flush has nothing to do. It must still report success, or
      // the handshake could not get past its flushes.
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(b, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default:
      return 0;
  }
}

int socket_create(BIO* b) {
  // BIO_read and BIO_write refuse a BIO that is not marked as initialised.
  BIO_set_init(b, 1);
  return 1;
}

const BIO_METHOD* socket_method() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "tolva socket");
    BIO_meth_set_write(m, socket_write);
    BIO_meth_set_read(m, socket_read);
    BIO_meth_set_ctrl(m, socket_ctrl);
    BIO_meth_set_create(m, socket_create);
    return m;
  }();
  return method;
}

}  // namespace

BIO* new_socket_bio(int fd) {
  BIO* b = BIO_new(socket_method());
  if (b != nullptr) BIO_set_data(b, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  return b;
}

}  // namespace tolva::net
