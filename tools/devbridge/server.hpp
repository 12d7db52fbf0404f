// The development endpoint: the program's dispatcher and events over a WebSocket on loopback,
// for the page opened in a plain browser. One session per page; commands of the main thread run
// on the server's own single thread, as they do in the shell. A session opens only for a page of
// an allowed origin that shows the token in its URL.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "core/event_sink.hpp"
#include "core/limits.hpp"
#include "devbridge/origin_policy.hpp"

namespace tolva::devbridge {

class Session;

struct SessionLimits {
  // The largest message a page may send; a larger one closes its session.
  std::size_t message = limits::kMaxPageMessage;
  // How many bytes may wait for a page that does not read; past that its session is closed.
  std::size_t outbox = 2 * limits::kMaxPageMessage;
};

class Server : public EventSink {
 public:
  // `io` must be run by exactly one thread: it stands for the shell's main thread.
  Server(boost::asio::io_context& io, Dispatcher& dispatcher, OriginPolicy origins,
         std::string token, SessionLimits limits = {});
  ~Server() override;

  // Binds 127.0.0.1:`port` (0 picks a free port) and starts accepting; gives the bound port.
  std::uint16_t listen(std::uint16_t port);

  // Delivers to every open session, in emission order; safe from any thread.
  void emit(const std::string& event, const Json& payload) override;

  // Stops accepting and closes every session.
  void stop();

 private:
  friend class Session;
  void do_accept();
  void on_accept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
  void add(const std::shared_ptr<Session>& session);
  void broadcast(const std::string& text);

  boost::asio::io_context& io_;
  Dispatcher& dispatcher_;
  OriginPolicy origins_;
  std::string token_;
  SessionLimits limits_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<std::weak_ptr<Session>> sessions_;  // touched on the io thread only
};

}  // namespace tolva::devbridge
