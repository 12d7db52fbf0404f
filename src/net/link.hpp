// One TCP socket, with its TLS session once a handshake has put one on it. The read loop and
// the writes both use it; all of its work runs on the socket's own strand, so the session is
// never touched by two threads at once, while a read and a write can still be in flight together.
// A write (or close notification) that hands the socket no byte for kWriteStallTimeout shuts the
// socket: a peer that stopped reading must not hold the registry's lock for ever.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/openssl_handles.hpp"

namespace tolva::net {

inline constexpr std::chrono::seconds kWriteStallTimeout{30};

class Link : public std::enable_shared_from_this<Link> {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using Bytes = std::vector<std::uint8_t>;

  // The socket's executor must be a strand.
  explicit Link(Socket socket);

  boost::asio::any_io_executor executor() { return socket_.get_executor(); }

  // Reads between 1 and `cap` bytes into `buf`; `done(0)` means the stream ended or failed.
  // `buf` must stay valid until `done` runs.
  void read_some(std::uint8_t* buf, std::size_t cap, std::function<void(std::size_t)> done);
  // Writes every byte (TLS: every record reaches the socket); `done` gets "" or the error text,
  // "timeout" when the write stalled and the socket was shut for it (then later writes fail so
  // at once).
  void write_all(std::shared_ptr<const Bytes> data, std::function<void(std::string)> done);
  // Shuts the writing direction: TLS close notification first (given up if it stalls), then the
  // TCP write side.
  void shutdown_write(std::function<void()> done);

  // The handshake's side, called on the strand.
  struct TlsStep {
    bool ok = false;
    bool aborted = false;  // the wait was cancelled
    std::string error;     // the TLS library's text when neither
  };
  void attach_tls(SslPtr ssl);
  bool is_tls() const { return ssl_ != nullptr; }
  SSL* ssl() const { return ssl_.get(); }
  // Repeats the OpenSSL call `op` whenever the socket is ready again, until it stops asking to
  // wait. `op` returns what the call returned (> 0: done).
  void drive_tls(std::function<int(SSL*)> op, std::function<void(TlsStep)> done);
  // Ends every pending wait on the socket with `aborted`.
  void cancel();
  // The DER bytes of the first certificate the server presented, if any.
  std::optional<Bytes> peer_leaf() const;

 private:
  using Clock = std::chrono::steady_clock;

  void tls_read(std::uint8_t* buf, std::size_t cap, std::function<void(std::size_t)> done);
  void plain_write(std::shared_ptr<const Bytes> data, std::size_t at,
                   std::function<void(std::string)> done);
  void tls_write(std::shared_ptr<const Bytes> data, std::function<void(std::string)> done);
  void tls_close_notify(std::function<void()> done);
  // Runs the OpenSSL call `op`, noting progress when it handed bytes to the socket.
  int watched_tls_call(const std::function<int(SSL*)>& op);

  // The stall watch over one write or close notification, all on the strand.
  void watch_start();
  void watch_progress() { last_progress_ = Clock::now(); }
  void watch_stop() { watching_ = false; }
  void watch_until(Clock::time_point deadline);
  void on_watch(const boost::system::error_code& ec);
  void on_stall();

  Socket socket_;
  SslPtr ssl_;
  bool read_ended_ = false;  // a TLS read met the end after already holding bytes
  boost::asio::steady_timer stall_timer_;
  Clock::time_point last_progress_;
  bool watch_pending_ = false;  // a timer wait is in flight
  bool watching_ = false;       // a write or close notification is under watch
  bool stalled_ = false;        // the socket was shut for a stalled write
};

// The TLS library's text for the failure `ssl_error` of the last call, from the thread's error
// queue (which it clears) or from `saved_errno`.
std::string tls_error_text(int ssl_error, int saved_errno);

}  // namespace tolva::net
