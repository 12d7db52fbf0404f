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
      : socket_(strand), timer_(strand), done_(std::move(done)) {}

  void start(Resolver& resolver, const std::string& host, std::uint16_t port) {
    timer_.expires_after(kTcpConnectTimeout);
    timer_.async_wait([self = shared_from_this()](const error_code& ec) { self->on_timeout(ec); });
    // Only the timer keeps the dialer alive: once it has answered, a lookup still running is
    // of no interest and its answer is dropped.
    resolver.resolve(socket_.get_executor(), host, port, weak_from_this(),
                     [weak = weak_from_this()](LookupAnswer answer) {
                       if (auto self = weak.lock()) self->on_resolve(std::move(answer));
                     });
  }

 private:
  // Answers at once, whether or not the lookup ever returns.
  void on_timeout(const error_code& ec) {
    if (ec || finished_) return;
    finished_ = true;
    error_code ignored;
    socket_.close(ignored);  // also stops the walk through further addresses
    done_("timeout", tcp::socket(socket_.get_executor()));
  }

  void on_resolve(LookupAnswer answer) {
    if (finished_) return;
    if (answer.error) return finish(answer.error.message());
    endpoints_ = std::move(answer.endpoints);
    asio::async_connect(socket_, endpoints_,
                        [self = shared_from_this()](const error_code& ec, const tcp::endpoint&) {
                          self->on_connect(ec);
                        });
  }

  void on_connect(const error_code& ec) {
    if (finished_) return;
    if (ec) return finish(ec.message());
    finish({});
  }

  void finish(std::string error) {
    finished_ = true;
    timer_.cancel();
    done_(std::move(error), std::move(socket_));
  }

  std::vector<tcp::endpoint> endpoints_;  // the walk of async_connect reads them
  tcp::socket socket_;
  asio::steady_timer timer_;
  Done done_;
  bool finished_ = false;
};

}  // namespace

void dial(asio::any_io_executor strand, Resolver& resolver, std::string host, std::uint16_t port,
          std::function<void(std::string, tcp::socket)> done) {
  std::make_shared<Dialer>(std::move(strand), std::move(done))->start(resolver, host, port);
}

}  // namespace tolva::net
