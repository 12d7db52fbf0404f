// Local servers for the socket bridge's tests and benchmark: plain TCP and TLS on OpenSSL,
// bound to 127.0.0.1 on a free port, one thread per accepted connection.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/openssl_handles.hpp"

namespace tolva::net::testing {

using Bytes = std::vector<std::uint8_t>;

enum class KeyKind { P256, P384, Ed25519, Rsa2048 };

struct Credentials {
  EvpPkeyPtr key;
  X509Ptr cert;
  Bytes der;  // the certificate as DER
};

// A self-signed certificate for `name`, valid from now + not_before to now + not_after seconds.
Credentials make_credentials(KeyKind kind, const std::string& name, long not_before = -3600,
                             long not_after = 86400);

class TcpServer {
 public:
  using Session = std::function<void(int fd, int index)>;
  explicit TcpServer(Session session);
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  // Waits until `n` connections were accepted (a client's connect can finish first); false
  // after a few seconds.
  bool wait_accepted(int n);
  // Closes the listening socket: further connects are refused. Safe from a session.
  void stop_listening();

 private:
  void accept_loop();

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  Session session_;
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool listener_closed_ = false;
  std::vector<std::thread> sessions_;
  std::vector<int> session_fds_;
};

// What one client hello offered, as raw extension bodies.
struct Hello {
  Bytes ciphers;
  Bytes supported_groups;
  Bytes signature_algorithms;
  Bytes key_share;
  Bytes supported_versions;
  bool has_server_name = false;
  std::string server_name;  // the host name it carried
  bool has_alpn = false;
  bool has_versions = false;
};

struct TlsConfig {
  KeyKind key = KeyKind::P256;
  std::string name = "pinned.tolva.test";
  long not_before = -3600;
  long not_after = 86400;
  int min_version = TLS1_2_VERSION;
  int max_version = TLS1_3_VERSION;
  std::string tls12_ciphers;  // empty: OpenSSL's defaults
  std::string tls13_suites;
  std::string groups;
  std::string sigalgs;
  bool refuse_tls13_hello = false;  // fail every hello that offers TLS 1.3
};

class TlsServer {
 public:
  // `session` runs after a successful handshake; the connection is closed when it returns.
  using Session = std::function<void(SSL* ssl, int index)>;
  TlsServer(TlsConfig config, Session session);

  std::uint16_t port() const { return tcp_.port(); }
  const Bytes& cert_der() const { return creds_.der; }
  int accepted() const { return tcp_.accepted(); }
  bool wait_accepted(int n) { return tcp_.wait_accepted(n); }
  void stop_listening() { tcp_.stop_listening(); }
  std::vector<Hello> hellos() const;
  int handshakes() const;

 private:
  static int on_hello(SSL* ssl, int* alert, void* arg);
  void run(int fd, int index);

  TlsConfig config_;
  Credentials creds_;
  SslCtxPtr ctx_;
  Session session_;
  mutable std::mutex mutex_;
  std::vector<Hello> hellos_;
  int handshakes_ = 0;
  TcpServer tcp_;  // last: its threads use everything above
};

// Blocking helpers for sessions.
Bytes read_to_end(SSL* ssl);  // until close notification or end of stream
bool write_all(SSL* ssl, const std::uint8_t* data, std::size_t size);
Bytes read_to_end(int fd);
bool write_all(int fd, const std::uint8_t* data, std::size_t size);

}  // namespace tolva::net::testing
