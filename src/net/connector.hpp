// One `net_connect`: host check, TCP connect, the TLS handshake with its one TLS 1.2-only retry
// on a fresh TCP connection, registration and the start of the read loop.
#pragma once

#include <cstdint>
#include <string>

#include "lib/dispatcher.hpp"
#include "lib/event_sink.hpp"
#include "net/conns.hpp"
#include "net/resolver.hpp"

namespace tolva::net {

// A host the connect may try: 1 to 253 bytes, with no "/", blank or "\".
bool host_allowed(std::string_view host);

void connect(boost::asio::any_io_executor pool, Conns conns, EventSink& sink,
             std::shared_ptr<Resolver> resolver, std::string host, std::uint16_t port, bool tls,
             Reply reply);

}  // namespace tolva::net
