// The TLS client: its settings, the server name it sends and one handshake attempt.
// Trust is not decided here: any certificate chain is accepted, and the front end compares the
// leaf's fingerprint. The handshake signature must still verify with the leaf's key.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/limits.hpp"
#include "net/openssl_handles.hpp"

namespace tolva::net {

class Link;

enum class TlsVersions { Tls13And12, Tls12Only };

inline constexpr std::chrono::seconds kTlsHandshakeTimeout = limits::kHandshakeTimeout;

// Fresh settings for one handshake: nothing, sessions included, is shared between connections.
// Null only when OpenSSL cannot build them.
SslCtxPtr make_client_context(TlsVersions versions);

// How `host` names the server in a handshake.
enum class ServerNameKind { Dns, Ip, Invalid };
ServerNameKind classify_server_name(std::string_view host);

// Runs one handshake over the link's socket, bounded by kTlsHandshakeTimeout. Must be called on
// the link's strand; `done` gets "" on success or the attempt's failure text: "tls timeout",
// "invalid dns name" or "tls handshake " followed by the TLS library's text.
void tls_handshake(std::shared_ptr<Link> link, std::string host, TlsVersions versions,
                   std::function<void(std::string)> done);

}  // namespace tolva::net
