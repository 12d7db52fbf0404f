#include "net/dialer.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

namespace tolva::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

class Dialer : public std::enable_shared_from_this<Dialer> {
 public:
  using Done = std::function<void(std::string, tcp::socket)>;

  Dialer(asio::any_io_executor strand, Done done)
      : resolver_(strand), socket_(strand), timer_(strand), done_(std::move(done)) {}

  void start(const std::string& host, std::uint16_t port) {
    timer_.expires_after(kTcpConnectTimeout);
    timer_.async_wait([self = shared_from_this()](const error_code& ec) { self->on_timeout(ec); });
    resolver_.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                            [self = shared_from_this()](const error_code& ec,
                                                        tcp::resolver::results_type results) {
                              self->on_resolve(ec, std::move(results));
                            });
  }

 private:
  void on_timeout(const error_code& ec) {
    if (ec || finished_) return;
    timed_out_ = true;
    resolver_.cancel();
    error_code ignored;
    socket_.close(ignored);  // also stops the walk through further addresses
  }

  void on_resolve(const error_code& ec, tcp::resolver::results_type results) {
    if (timed_out_) return finish("timeout");
    if (ec) return finish(ec.message());
    asio::async_connect(socket_, results,
                        [self = shared_from_this()](const error_code& ec, const tcp::endpoint&) {
                          self->on_connect(ec);
                        });
  }

  void on_connect(const error_code& ec) {
    if (timed_out_) return finish("timeout");
    if (ec) return finish(ec.message());
    finish({});
  }

  void finish(std::string error) {
    finished_ = true;
    timer_.cancel();
    done_(std::move(error), std::move(socket_));
  }

  tcp::resolver resolver_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  Done done_;
  bool timed_out_ = false;
  bool finished_ = false;
};

}  // namespace

void dial(asio::any_io_executor strand, std::string host, std::uint16_t port,
          std::function<void(std::string, tcp::socket)> done) {
  std::make_shared<Dialer>(std::move(strand), std::move(done))->start(host, port);
}

}  // namespace tolva::net
