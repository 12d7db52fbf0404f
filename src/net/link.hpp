// One TCP socket, with its TLS session once a handshake has put one on it. The read loop and
// the writes both use it; all of its work runs on the socket's own strand, so the session is
// never touched by two threads at once, while a read and a write can still be in flight together.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/openssl_handles.hpp"

namespace tolva::net {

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
  // Writes every byte (TLS: every record reaches the socket); `done` gets "" or the error text.
  void write_all(std::shared_ptr<const Bytes> data, std::function<void(std::string)> done);
  // Shuts the writing direction: TLS close notification first, then the TCP write side.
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
  void tls_read(std::uint8_t* buf, std::size_t cap, std::function<void(std::size_t)> done);
  void tls_close_notify(std::function<void()> done);

  Socket socket_;
  SslPtr ssl_;
  bool read_ended_ = false;  // a TLS read met the end after already holding bytes
};

// The TLS library's text for the failure `ssl_error` of the last call, from the thread's error
// queue (which it clears) or from `saved_errno`.
std::string tls_error_text(int ssl_error, int saved_errno);

}  // namespace tolva::net
