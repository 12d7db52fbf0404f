// Opens one TCP connection, name resolution included, within a time limit.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/limits.hpp"
#include "net/resolver.hpp"

namespace tolva::net {

inline constexpr std::chrono::seconds kTcpConnectTimeout = limits::kConnectTimeout;

// `done` gets "" and the connected socket, or "timeout" or the socket or resolver error's text.
// The socket is created on `strand`, and `done` runs there. The time-out holds even while the
// lookup hangs.
void dial(boost::asio::any_io_executor strand, Resolver& resolver, std::string host,
          std::uint16_t port, std::function<void(std::string, boost::asio::ip::tcp::socket)> done);

}  // namespace tolva::net
