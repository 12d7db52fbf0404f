// One `net_connect`: host check, TCP connect, the TLS handshake with its one TLS 1.2-only retry
// on a fresh TCP connection, registration and the start of the read loop.
#pragma once

#include <cstdint>
#include <string>

#include "core/dispatcher.hpp"
#include "core/event_sink.hpp"
#include "net/conns.hpp"
#include "net/resolver.hpp"

namespace tolva::net {

// A host the connect may try: 1 to 253 bytes, with no "/", blank or "\".
bool host_allowed(std::string_view host);

// Idle time before the first keep-alive probe, the time between probes and how many go
// unanswered before the connection counts as broken: a server that vanished without a word
// ends its connection within two minutes.
inline constexpr int kKeepAliveIdleSeconds = 60;
inline constexpr int kKeepAliveIntervalSeconds = 10;
inline constexpr int kKeepAliveProbes = 6;

void connect(boost::asio::any_io_executor pool, Conns conns, EventSink& sink,
             std::shared_ptr<Resolver> resolver, std::string host, std::uint16_t port, bool tls,
             Reply reply);

}  // namespace tolva::net
