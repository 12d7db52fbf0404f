/*
 * Provides loopback servers for the tests: a TCP one that runs each connection's session on its
 * own thread, and a TLS one layered on it. TlsServer builds a self-signed certificate and a
 * context once, then has its TcpServer call run for every accepted socket. The hello callback
 * records what the client offered, and may refuse it, before the session gets the stream. Each
 * server guards its shared records with its own mutex, because session threads and the test use
 * them together.
 */
#include "test_tls.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace tolva::net::testing {

// The two times are offsets in seconds from now, so -3600 as not_before means valid since an hour
// ago, and a negative not_after gives an expired certificate.
Credentials make_credentials(KeyKind kind, const std::string& name, long not_before,
                             long not_after) {
  Credentials c;
  switch (kind) {
    case KeyKind::P256:
      c.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
      break;
    case KeyKind::P384:
      c.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"));
      break;
    case KeyKind::Ed25519:
      c.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
      break;
    case KeyKind::Rsa2048:
      c.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
      break;
  }
  if (!c.key) throw std::runtime_error("key generation failed");
  c.cert.reset(X509_new());
  X509* x = c.cert.get();
  // The version field counts from zero, so 2 stands for X.509 v3.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), not_before);
  X509_gmtime_adj(X509_getm_notAfter(x), not_after);
  X509_set_pubkey(x, c.key.get());
  X509_NAME* subject = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, subject);
  // Ed25519 does its own hashing, and signing fails if a digest is named for it.
  const EVP_MD* md = kind == KeyKind::Ed25519 ? nullptr : EVP_sha256();
  if (X509_sign(x, c.key.get(), md) <= 0) throw std::runtime_error("signing failed");
  const int len = i2d_X509(x, nullptr);
  c.der.resize(static_cast<std::size_t>(len));
  // i2d_X509 moves the pointer it is given past the bytes it writes, so it gets a copy. The
  // earlier call with null only measured the length.
  unsigned char* p = c.der.data();
  i2d_X509(x, &p);
  return c;
}

TcpServer::TcpServer(Session session) : session_(std::move(session)) {
  // This applies to the whole process. OpenSSL's socket writes do not suppress SIGPIPE, so without
  // it a peer that has gone away could kill the test run.
  std::signal(SIGPIPE, SIG_IGN);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which is read back below.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

void TcpServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    // The count, descriptor and thread are recorded under one lock. The index is the count before
    // the increment, so the first connection gets 0.
    std::lock_guard guard(mutex_);
    const int index = accepted_.fetch_add(1);
    changed_.notify_all();
    session_fds_.push_back(fd);
    // The thread shuts its socket down but does not close it. The destructor still holds the
    // descriptor, and an early close would let its number be reused by another socket.
    sessions_.emplace_back([this, fd, index] {
      session_(fd, index);
      ::shutdown(fd, SHUT_RDWR);
    });
  }
  std::lock_guard guard(mutex_);
  ::close(listen_fd_);
  listener_closed_ = true;
  changed_.notify_all();
}

bool TcpServer::wait_accepted(int n) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return accepted_.load() >= n; });
}

void TcpServer::stop_listening() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  std::unique_lock lock(mutex_);
  // Waits for the acceptor to close the listener, so a connect made after this returns finds
  // nobody listening.
  changed_.wait(lock, [this] { return listener_closed_; });
}

TcpServer::~TcpServer() {
  {
    std::lock_guard guard(mutex_);
    // Once the listener is closed its number may belong to another socket, so it is shut down only
    // while still open.
    if (!listener_closed_) ::shutdown(listen_fd_, SHUT_RDWR);
  }
  // With the acceptor joined, no further session can be added to the lists handled below.
  acceptor_.join();
  std::vector<std::thread> sessions;
  {
    std::lock_guard guard(mutex_);
    // Wakes sessions blocked on their socket. One that waits for anything else must be released by
    // the test, or the joins below never return.
    for (const int fd : session_fds_) ::shutdown(fd, SHUT_RDWR);
    sessions.swap(sessions_);
  }
  for (auto& t : sessions) t.join();
  for (const int fd : session_fds_) ::close(fd);
}

namespace {

// An absent extension and an empty one both give empty bytes; present tells them apart.
Bytes ext_body(SSL* ssl, unsigned type, bool* present = nullptr) {
  const unsigned char* data = nullptr;
  size_t len = 0;
  const bool found = SSL_client_hello_get0_ext(ssl, type, &data, &len) == 1;
  if (present != nullptr) *present = found;
  return found ? Bytes(data, data + len) : Bytes{};
}

SslCtxPtr make_server_context(const TlsConfig& config, const Credentials& creds,
                              SSL_client_hello_cb_fn on_hello, void* arg) {
  SslCtxPtr owner(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* ctx = owner.get();
  bool ok = ctx != nullptr && SSL_CTX_use_certificate(ctx, creds.cert.get()) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, creds.key.get()) == 1 &&
            SSL_CTX_set_min_proto_version(ctx, config.min_version) == 1 &&
            SSL_CTX_set_max_proto_version(ctx, config.max_version) == 1;
  if (ok && !config.tls12_ciphers.empty()) {
    ok = SSL_CTX_set_cipher_list(ctx, config.tls12_ciphers.c_str()) == 1;
  }
  if (ok && !config.tls13_suites.empty()) {
    ok = SSL_CTX_set_ciphersuites(ctx, config.tls13_suites.c_str()) == 1;
  }
  if (ok && !config.groups.empty()) ok = SSL_CTX_set1_groups_list(ctx, config.groups.c_str()) == 1;
  if (ok && !config.sigalgs.empty()) {
    ok = SSL_CTX_set1_sigalgs_list(ctx, config.sigalgs.c_str()) == 1;
  }
  if (!ok) throw std::runtime_error("bad test server settings");
  SSL_CTX_set_client_hello_cb(ctx, on_hello, arg);
  return owner;
}

}  // namespace

// Members are initialised in declaration order and tcp_ accepts as soon as it exists, so whatever
// run and on_hello use must be declared before it.
TlsServer::TlsServer(TlsConfig config, Session session)
    : config_(std::move(config)),
      creds_(make_credentials(config_.key, config_.name, config_.not_before, config_.not_after)),
      ctx_(make_server_context(config_, creds_, &TlsServer::on_hello, this)),
      session_(std::move(session)),
      tcp_([this](int fd, int index) { run(fd, index); }) {}

int TlsServer::on_hello(SSL* ssl, int* alert, void* arg) {
  auto* self = static_cast<TlsServer*>(arg);
  Hello h;
  const unsigned char* ciphers = nullptr;
  const size_t n = SSL_client_hello_get0_ciphers(ssl, &ciphers);
  h.ciphers.assign(ciphers, ciphers + n);
  h.supported_groups = ext_body(ssl, TLSEXT_TYPE_supported_groups);
  h.signature_algorithms = ext_body(ssl, TLSEXT_TYPE_signature_algorithms);
  h.key_share = ext_body(ssl, TLSEXT_TYPE_key_share);
  h.supported_versions = ext_body(ssl, TLSEXT_TYPE_supported_versions, &h.has_versions);
  const Bytes sni = ext_body(ssl, TLSEXT_TYPE_server_name, &h.has_server_name);
  // list length (2), name type (1), name length (2), name
  if (sni.size() > 5 && sni[2] == TLSEXT_NAMETYPE_host_name) {
    // For "a.test" the extension is 11 bytes: list length 9, type 0, name length 6, then the name
    // from offset 5.
    h.server_name.assign(sni.begin() + 5, sni.end());
  }
  ext_body(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation, &h.has_alpn);
  // Read before h is moved away. A hello without supported_versions is let through even when
  // refusal is on.
  const bool refuse = self->config_.refuse_tls13_hello && h.has_versions;
  {
    std::lock_guard guard(self->mutex_);
    // Refused hellos are stored too, so there can be more hellos than handshakes.
    self->hellos_.push_back(std::move(h));
  }
  if (refuse) {
    *alert = SSL_AD_PROTOCOL_VERSION;
    return SSL_CLIENT_HELLO_ERROR;
  }
  return SSL_CLIENT_HELLO_SUCCESS;
}

void TlsServer::run(int fd, int index) {
  SslPtr ssl(SSL_new(ctx_.get()));
  // SSL_set_fd does not hand over ownership, so freeing the SSL leaves the socket to TcpServer.
  SSL_set_fd(ssl.get(), fd);
  if (SSL_accept(ssl.get()) != 1) {
    ERR_clear_error();
    return;
  }
  {
    std::lock_guard guard(mutex_);
    ++handshakes_;
  }
  session_(ssl.get(), index);
  ERR_clear_error();
}

std::vector<Hello> TlsServer::hellos() const {
  std::lock_guard guard(mutex_);
  return hellos_;
}

int TlsServer::handshakes() const {
  std::lock_guard guard(mutex_);
  return handshakes_;
}

Bytes read_to_end(SSL* ssl) {
  Bytes out;
  std::uint8_t buf[16384];
  for (;;) {
    size_t n = 0;
    // A clean close and an error both end the loop, so the caller cannot tell them apart.
    if (SSL_read_ex(ssl, buf, sizeof buf, &n) != 1) break;
    out.insert(out.end(), buf, buf + n);
  }
  ERR_clear_error();
  return out;
}

bool write_all(SSL* ssl, const std::uint8_t* data, std::size_t size) {
  size_t n = 0;
  // In OpenSSL's default mode a blocking write succeeds only once all bytes are written, so no
  // loop is needed.
  return size == 0 || SSL_write_ex(ssl, data, size, &n) == 1;
}

Bytes read_to_end(int fd) {
  Bytes out;
  std::uint8_t buf[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // send may take only part: if 60000 of 100000 bytes go out, the next round sends the remaining
    // 40000.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace tolva::net::testing
