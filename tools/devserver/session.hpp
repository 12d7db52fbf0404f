// One client connection of the messenger port: TLS, frames in and out, and the hub's answers,
// all on the connection's own strand.
#pragma once
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "frame.hpp"
#include "hub.hpp"

namespace tolva::devserver {

// `handshake` runs from start(), `idle` from the last bytes received.
struct SessionLimits {
  std::chrono::seconds handshake{20};
  std::chrono::seconds idle{120};
};

// Must be created with std::make_shared, since its handlers keep it alive through
// shared_from_this().
class Session : public Peer, public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket socket, std::shared_ptr<boost::asio::ssl::context> ctx,
          Hub& hub, std::uint64_t id, SessionLimits limits, std::atomic<int>& live);
  ~Session() override;

  // Call once, after construction; afterwards the session keeps itself alive until it closes.
  void start();
  void push(std::string body) override;
  // Closes without sending what is still queued.
  void kick() override;

 private:
  void on_handshake(const boost::system::error_code& ec);
  void do_read();
  void on_read(const boost::system::error_code& ec, std::size_t n);
  void process();
  void apply(Outcome o);
  void enqueue(std::string body);
  void do_write();
  void on_write(const boost::system::error_code& ec);
  void maybe_read();
  void drain_backlog();
  void watch();
  void finish();
  void close_now();

  std::shared_ptr<boost::asio::ssl::context> ctx_;  // outlives the stream that uses it
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
  boost::asio::steady_timer watch_timer_;
  boost::asio::steady_timer delay_timer_;
  // Held by reference, like live_ below: both must outlive the session.
  Hub& hub_;
  SessionLimits limits_;
  // Shared count of sessions, raised in the constructor and lowered in the destructor, so a
  // closing session still counts.
  std::atomic<int>& live_;
  ConnState state_;
  FrameDecoder decoder_;
  std::array<std::uint8_t, 65536> buf_{};
  std::deque<std::string> inbox_;
  // Encoded frames; while writing_ is set, the front one is being sent.
  std::deque<std::string> outbox_;
  std::size_t out_bytes_ = 0;
  // Unencoded bodies, kept in order of arrival while hold_ is set.
  std::vector<std::string> held_;
  // Meaningful only while waiting_ is set.
  Outcome delayed_;
  std::chrono::steady_clock::time_point started_, last_read_;
  bool handshaken_ = false, reading_ = false, writing_ = false, waiting_ = false;
  bool backlog_ = false;  // the login's queue has more batches to fetch
  // closing_ stops further work; closed_ records that the hub has been told.
  bool hold_ = false, close_after_write_ = false, drop_after_write_ = false, closing_ = false,
       closed_ = false;
};

}  // namespace tolva::devserver
