// A BIO over a non-blocking socket descriptor that never raises SIGPIPE: a peer that has gone
// away turns into a write error, not the end of the program.
#pragma once

#include <openssl/bio.h>

namespace tolva::net {

// A new BIO on `fd` (not owned: the socket object closes it); null when OpenSSL is out of memory.
BIO* new_socket_bio(int fd);

}  // namespace tolva::net
