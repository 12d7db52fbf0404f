/*
 * Turns one connect request into a registered connection or an error reply. A Connector stays
 * alive through the callbacks it hands out and moves from dial to handshake to open(), with fail()
 * as the other way out. A failed first TLS handshake leads back to the dial once; plain
 * connections and failed dials are not tried again. The dial and the registry lock call back on
 * the connection's strand. At the end the link passes to the read loop, while the registry keeps
 * only a weak reference.
 */
#include "net/connector.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <utility>

#include "core/base64.hpp"
#include "net/dialer.hpp"
#include "net/link.hpp"
#include "net/read_loop.hpp"
#include "net/tls_client.hpp"

namespace tolva::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A strand straight on the io_context when the pool is one: it then fits inside the
// type-erased executor that sockets and timers carry, instead of a shared heap copy.
asio::any_io_executor make_connection_strand(const asio::any_io_executor& pool) {
  // target() gives null unless the pool holds exactly this executor type; then the strand wraps
  // the type-erased executor instead.
  if (const auto* io = pool.target<asio::io_context::executor_type>()) {
    return asio::make_strand(*io);
  }
  return asio::make_strand(pool);
}

// Small frames leave at once, and a server gone without a word is noticed. Failures to set
// an option are ignored: the connection works without it.
void set_stream_options(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  const int fd = socket.native_handle();
  // These take effect only with keep-alive switched on above. A silent peer is given up after 60 +
  // 6 * 10 = 120 seconds.
  for (const auto& [option, value] : {std::pair{TCP_KEEPIDLE, kKeepAliveIdleSeconds},
                                      std::pair{TCP_KEEPINTVL, kKeepAliveIntervalSeconds},
                                      std::pair{TCP_KEEPCNT, kKeepAliveProbes}}) {
    ::setsockopt(fd, IPPROTO_TCP, option, &value, sizeof value);
  }
}

// Must be owned by a shared_ptr before start(), since the callbacks take shared_from_this().
class Connector : public std::enable_shared_from_this<Connector> {
 public:
  Connector(asio::any_io_executor pool, Conns conns, EventSink& sink,
            std::shared_ptr<Resolver> resolver, std::string host, std::uint16_t port, bool tls,
            Reply reply)
      : strand_(make_connection_strand(pool)),
        conns_(std::move(conns)),
        sink_(sink),
        resolver_(std::move(resolver)),
        host_(std::move(host)),
        port_(port),
        tls_(tls),
        reply_(std::move(reply)) {}

  void start() {
    // Refused before any lookup, so no socket is opened and no id is used up.
    if (!host_allowed(host_)) return reply_(Result::err("bad_host"));
    do_dial();
  }

 private:
  // The stored text doubles as the retry flag: it is set only when the first handshake has failed.
  bool retrying() const { return !first_error_.empty(); }

  void do_dial() {
    dial(strand_, *resolver_, host_, port_,
         [self = shared_from_this()](std::string error, tcp::socket s) {
           self->on_dial(std::move(error), std::move(s));
         });
  }

  void on_dial(std::string error, tcp::socket socket) {
    // When the first handshake failed with "A" and the second dial times out, the reply reads "A;
    // timeout".
    if (!error.empty()) return fail(retrying() ? first_error_ + "; " + error : error);
    set_stream_options(socket);
    // The id is the first TCP connection's: a retry or a failed handshake keeps it used up.
    if (id_ == 0) id_ = conns_.take_id();
    link_ = std::make_shared<Link>(std::move(socket));
    if (!tls_) return open();
    tls_handshake(
        link_, host_, retrying() ? TlsVersions::Tls12Only : TlsVersions::Tls13And12,
        [self = shared_from_this()](std::string error) { self->on_handshake(std::move(error)); });
  }

  void on_handshake(std::string error) {
    if (error.empty()) return open();
    // The retry needs a new TCP connection, so this link is let go. A second failure ends the
    // attempt, which limits it to two dials.
    link_.reset();
    if (retrying()) return fail(first_error_ + "; tls1.2: " + error);
    first_error_ = std::move(error);
    do_dial();
  }

  void open() {
    // Stays null for a plain connection or when the peer's certificate cannot be had.
    Json cert = nullptr;
    if (auto leaf = link_->peer_leaf()) cert = base64_encode(*leaf);
    // Made while link_ is still set: the callback below moves link_ into the read loop.
    auto conn = std::make_shared<Conn>(link_);
    conns_.lock(strand_, [self = shared_from_this(), conn = std::move(conn),
                          cert = std::move(cert)](Conns::LockedPtr locked) mutable {
      // Inserted before the reply, so that a write sent as soon as the caller knows the id finds
      // its entry.
      locked->insert(self->id_, std::move(conn));
      // Released first, so that neither the start of the read loop nor the reply runs under the
      // lock.
      locked->unlock();
      std::make_shared<ReadLoop>(std::move(self->link_), self->id_, self->conns_, self->sink_)
          ->start();
      self->reply_(Result::ok(Json{{"id", self->id_}, {"cert", std::move(cert)}}));
    });
  }

  void fail(std::string text) { reply_(Result::err(std::move(text))); }

  asio::any_io_executor strand_;
  Conns conns_;
  EventSink& sink_;
  std::shared_ptr<Resolver> resolver_;
  std::string host_;
  std::uint16_t port_;
  bool tls_;
  Reply reply_;
  // 0 means that none is taken yet, as take_id() starts at 1.
  std::uint64_t id_ = 0;
  std::string first_error_;  // the first handshake's failure, once a retry runs
  std::shared_ptr<Link> link_;
};

}  // namespace

bool host_allowed(std::string_view host) {
  return !host.empty() && host.size() <= 253 &&
         host.find_first_of("/ \\") == std::string_view::npos;
}

void connect(asio::any_io_executor pool, Conns conns, EventSink& sink,
             std::shared_ptr<Resolver> resolver, std::string host, std::uint16_t port, bool tls,
             Reply reply) {
  std::make_shared<Connector>(std::move(pool), std::move(conns), sink, std::move(resolver),
                              std::move(host), port, tls, std::move(reply))
      ->start();
}

}  // namespace tolva::net
