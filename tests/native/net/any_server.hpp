// One local server of either kind, plain TCP or TLS, running the same session over a small
// stream interface.
#pragma once

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <functional>
#include <memory>

#include "support/test_tls.hpp"

namespace tolva::net::testing {

struct Peer {
  std::function<Bytes()> read_to_end;
  std::function<bool(const Bytes&)> write;
  std::function<void()> close;  // TLS: close notification first
};

class AnyServer {
 public:
  AnyServer(bool tls, std::function<void(Peer&)> session) {
    if (tls) {
      tls_ = std::make_unique<TlsServer>(TlsConfig{}, [session](SSL* ssl, int) {
        Peer p{[ssl] { return testing::read_to_end(ssl); },
               [ssl](const Bytes& b) { return write_all(ssl, b.data(), b.size()); },
               [ssl] { SSL_shutdown(ssl); }};
        session(p);
      });
    } else {
      tcp_ = std::make_unique<TcpServer>([session](int fd, int) {
        Peer p{[fd] { return testing::read_to_end(fd); },
               [fd](const Bytes& b) { return write_all(fd, b.data(), b.size()); },
               [fd] { ::shutdown(fd, SHUT_WR); }};
        session(p);
      });
    }
  }
  std::uint16_t port() const { return tls_ ? tls_->port() : tcp_->port(); }

 private:
  std::unique_ptr<TlsServer> tls_;
  std::unique_ptr<TcpServer> tcp_;
};

}  // namespace tolva::net::testing
