/*
 * Runs one client handshake on a Link: the name is classified, a fresh context and session are
 * built, and the link drives the session while a timer runs beside it. Both callbacks run on the
 * link's strand and end in finish, which calls done once. After start returns, these callbacks are
 * what keeps the Handshake alive.
 */
#include "net/tls_client.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>

#include <boost/asio/steady_timer.hpp>
#include <cctype>

#include "net/link.hpp"

namespace tolva::net {
namespace {

// Offered in this order; the first three apply only when TLS 1.3 is offered.
constexpr const char* kTls13Suites =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
// Each suite pairs ECDHE with an AEAD cipher, so a TLS 1.2 server that offers only RSA key
// exchange or CBC fails the handshake.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
// P-384 first: a TLS 1.3 hello carries its key share for the first group.
constexpr const char* kGroups = "secp384r1:x25519:secp256r1";
// Advertised and the only schemes accepted for handshake signatures. In TLS 1.3 OpenSSL also
// ties each ECDSA scheme to its curve and refuses the PKCS#1 ones, as that version requires.
constexpr const char* kSignatureSchemes =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ed25519:"
    "rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:rsa_pss_rsae_sha256:"
    "rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";

// The chain is not judged here: the front end pins the leaf by its fingerprint.
int accept_any_chain(X509_STORE_CTX*, void*) { return 1; }

bool valid_dns_label(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (const char c : label) {
    // isalnum is undefined for a negative char, which bytes above 127 can be.
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '-' && c != '_') return false;
  }
  return true;
}

class Handshake : public std::enable_shared_from_this<Handshake> {
 public:
  // timer_ takes its executor from link_, which is declared before it and so already set; the
  // parameter has been moved from by then.
  Handshake(std::shared_ptr<Link> link, std::function<void(std::string)> done)
      : link_(std::move(link)), timer_(link_->executor()), done_(std::move(done)) {}

  // Failures before the handshake gets going call done inside this call; later outcomes arrive
  // from a callback.
  void start(const std::string& host, TlsVersions versions) {
    const auto kind = classify_server_name(host);
    if (kind == ServerNameKind::Invalid) return finish("invalid dns name");
    SslCtxPtr ctx = make_client_context(versions);
    // SSL_new takes its own reference to the context, so ctx may go when start returns.
    SslPtr ssl(ctx ? SSL_new(ctx.get()) : nullptr);
    if (!ssl) return finish("tls handshake " + tls_error_text(SSL_ERROR_SSL, 0));
    if (kind == ServerNameKind::Dns) {
      std::string name = host;
      // The server name extension carries no trailing dot: "example.com." is sent as
      // "example.com". An IP address gets no extension, since it allows only DNS names.
      if (name.back() == '.') name.pop_back();
      SSL_set_tlsext_host_name(ssl.get(), name.c_str());
    }
    SSL_set_connect_state(ssl.get());
    link_->attach_tls(std::move(ssl));
    timer_.expires_after(kTlsHandshakeTimeout);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      self->on_timeout(ec);
    });
    link_->drive_tls(SSL_do_handshake,
                     [self = shared_from_this()](Link::TlsStep step) { self->on_step(step); });
  }

 private:
  void on_timeout(const boost::system::error_code& ec) {
    // ec is set when finish cancelled the timer. finished_ covers an expiry already queued at that
    // moment, which cancel cannot call back; without it, the link's later reads and writes would
    // be cancelled.
    if (ec || finished_) return;
    timed_out_ = true;
    // done is not called here: the cancelled wait comes back through on_step, so the link has let
    // go of the handshake before the caller goes on.
    link_->cancel();
  }

  void on_step(const Link::TlsStep& step) {
    // Tested first, so that the abort caused by the timer reads as a timeout and not as "Operation
    // canceled". A step that succeeds after the timer has fired counts as a timeout too.
    if (timed_out_) return finish("tls timeout");
    if (step.ok) return finish({});
    finish("tls handshake " + (step.aborted ? std::string("Operation canceled") : step.error));
  }

  void finish(std::string error) {
    if (finished_) return;
    finished_ = true;
    timer_.cancel();
    done_(std::move(error));
  }

  std::shared_ptr<Link> link_;
  boost::asio::steady_timer timer_;
  std::function<void(std::string)> done_;
  bool timed_out_ = false;
  bool finished_ = false;
};

}  // namespace

SslCtxPtr make_client_context(TlsVersions versions) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return nullptr;
  SSL_CTX* c = ctx.get();
  // With Tls12Only both bounds are TLS 1.2, so the TLS 1.3 suites set below go unused.
  const int max = versions == TlsVersions::Tls13And12 ? TLS1_3_VERSION : TLS1_2_VERSION;
  // Stops at the first setting OpenSSL refuses; its reason stays in the thread's error queue,
  // where start picks it up for the failure text.
  const bool ok = SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) == 1 &&
                  SSL_CTX_set_max_proto_version(c, max) == 1 &&
                  SSL_CTX_set_ciphersuites(c, kTls13Suites) == 1 &&
                  SSL_CTX_set_cipher_list(c, kTls12Suites) == 1 &&
                  SSL_CTX_set1_groups_list(c, kGroups) == 1 &&
                  SSL_CTX_set1_sigalgs_list(c, kSignatureSchemes) == 1;
  if (!ok) return nullptr;
  SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
  // Replaces OpenSSL's own chain check. SSL_VERIFY_NONE alone would still run that check and then
  // ignore its result.
  SSL_CTX_set_cert_verify_callback(c, accept_any_chain, nullptr);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  return ctx;
}

ServerNameKind classify_server_name(std::string_view host) {
  // inet_pton needs a terminated string, which a string_view does not promise. Addresses are
  // tested before the label rules, which would turn down a dotted IPv4 address for its all-digit
  // last label.
  const std::string text(host);
  unsigned char addr[16];
  if (inet_pton(AF_INET, text.c_str(), addr) == 1 || inet_pton(AF_INET6, text.c_str(), addr) == 1) {
    return ServerNameKind::Ip;
  }
  // Drops one dot only: "example.com." passes, while "example.com.." still ends in an empty label
  // and is Invalid. The 253 limit applies to what is left.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return ServerNameKind::Invalid;
  std::string_view last;
  // For "a.example" the first pass checks "a" and cuts host to "example"; the second finds no dot,
  // so substr takes the rest and last ends as "example".
  while (true) {
    const auto dot = host.find('.');
    last = host.substr(0, dot);
    if (!valid_dns_label(last)) return ServerNameKind::Invalid;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  // A name whose last label is all digits would read as an address, not a name.
  for (const char c : last) {
    // One non-digit is enough: "host.1a" is Dns, "host.12" is Invalid.
    if (!std::isdigit(static_cast<unsigned char>(c))) return ServerNameKind::Dns;
  }
  return ServerNameKind::Invalid;
}

void tls_handshake(std::shared_ptr<Link> link, std::string host, TlsVersions versions,
                   std::function<void(std::string)> done) {
  auto handshake = std::make_shared<Handshake>(std::move(link), std::move(done));
  handshake->start(host, versions);
}

}  // namespace tolva::net
