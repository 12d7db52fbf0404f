/*
 * Accepts loopback connections and turns each into a session that passes the page's requests to
 * the dispatcher and sends back replies and events. A connection is first read as plain HTTP,
 * checked, and only then upgraded to a WebSocket. From there a read loop and a write queue run
 * side by side on the io thread. Work from other threads, such as pool replies and emitted events,
 * is posted to that thread, so sessions and the session list need no lock.
 */
#include "devbridge/server.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <string>

#include "devbridge/access_token.hpp"
#include "devbridge/bridge_message.hpp"

namespace tolva::devbridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
constexpr auto kHandshakeTime = std::chrono::seconds(30);
}  // namespace

// One page's connection. Its pending handlers own it through shared_from_this, while the server
// holds only weak pointers, so it is destroyed once its last read or write has ended.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server& server) : ws_(std::move(socket)), server_(server) {}

  void run() { do_read_request(); }

  // Must run on the io thread. Messages leave in the order they are queued here.
  void send(std::string text) {
    if (closed_) return;
    queued_ += text.size();
    outbox_.push_back(std::move(text));
    // A page that stops reading must not hold the endpoint's memory; one message may always wait.
    if (outbox_.size() > 1 && queued_ > server_.limits_.outbox) return close();
    // The message being written stays at the front until on_write, so a size of 1 means that no
    // write is under way. A stream allows only one at a time; longer queues are carried on by
    // on_write.
    if (outbox_.size() == 1 && open_) do_write();
  }

  // Cuts the connection without a WebSocket close frame. Pending reads and writes then end with an
  // error, and their handlers let go of the session.
  void close() {
    closed_ = true;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
  void do_read_request() {
    // Limits how long a client may take over its request; lifted once the checks have passed.
    beast::get_lowest_layer(ws_).expires_after(kHandshakeTime);
    http::async_read(ws_.next_layer(), buffer_, request_,
                     beast::bind_front_handler(&Session::on_read_request, shared_from_this()));
  }

  void on_read_request(beast::error_code ec, std::size_t) {
    if (ec) return;
    if (!websocket::is_upgrade(request_))
      return refuse(http::status::bad_request, "websocket only\n");
    if (!server_.origins_.allows(request_[http::field::origin])) {
      return refuse(http::status::forbidden, "origin not allowed\n");
    }
    if (!target_has_token(request_.target(), server_.token_)) {
      return refuse(http::status::forbidden, "token missing or wrong\n");
    }
    // The WebSocket stream keeps its own timers, and the one of the TCP stream below would cut a
    // session that had been accepted.
    beast::get_lowest_layer(ws_).expires_never();
    // A page may sit idle for hours, and it never reconnects: no idle time-out.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = websocket::stream_base::none();
    ws_.set_option(timeouts);
    ws_.read_message_max(server_.limits_.message);
    // A message goes out as one frame, not cut into write-buffer-sized frames of a few KiB.
    ws_.auto_fragment(false);
    ws_.async_accept(request_, beast::bind_front_handler(&Session::on_accept, shared_from_this()));
  }

  void refuse(http::status status, const char* body) {
    // async_write keeps only a reference to the response, so the handler holds it until the write
    // is done.
    auto res = std::make_shared<http::response<http::string_body>>(status, request_.version());
    res->set(http::field::content_type, "text/plain");
    res->keep_alive(false);
    res->body() = body;
    res->prepare_payload();
    http::async_write(
        ws_.next_layer(), *res,
        [self = shared_from_this(), res](beast::error_code, std::size_t) { self->close(); });
  }

  void on_accept(beast::error_code ec) {
    if (ec) return;
    // Each reply is one small message the page waits for: never hold it back for an ACK.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    open_ = true;
    // Events reach the page only from here on, after the handshake.
    server_.add(shared_from_this());
    if (!outbox_.empty()) do_write();
    do_read();
  }

  void do_read() {
    ws_.async_read(buffer_, beast::bind_front_handler(&Session::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) return;
    const std::string text = beast::buffers_to_string(buffer_.data());
    // Reads append to the buffer; without this the next message would begin with the text of this
    // one.
    buffer_.consume(buffer_.size());
    handle(text);
    do_read();
  }

  void handle(const std::string& text) {
    auto req = parse_request(text);
    if (!req) return;  // not a request: only that message is lost
    auto& io = server_.io_;
    // A slow command must not keep a closed session alive; its reply is dropped when the page has
    // gone.
    std::weak_ptr<Session> weak = weak_from_this();
    const Json id = req->id;
    // Pool commands answer from a worker thread: bring the reply back to the session's thread.
    Reply reply = [&io, weak, id](Result result) {
      asio::post(io, [weak, id, result = std::move(result)] {
        if (auto self = weak.lock()) self->send(format_reply(id, result));
      });
    };
    server_.dispatcher_.invoke(req->cmd, req->args, reply);
  }

  void do_write() {
    ws_.text(true);
    // The buffer only points at the front string, which has to stay in place until on_write.
    // Adding to the end of a deque does not move it.
    ws_.async_write(asio::buffer(outbox_.front()),
                    beast::bind_front_handler(&Session::on_write, shared_from_this()));
  }

  void on_write(beast::error_code ec, std::size_t) {
    if (ec) {
      outbox_.clear();
      queued_ = 0;
      return;
    }
    // Must come before pop_front, which destroys the string whose size is needed.
    queued_ -= outbox_.front().size();
    outbox_.pop_front();
    if (!outbox_.empty()) do_write();
  }

  websocket::stream<beast::tcp_stream> ws_;
  Server& server_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  std::deque<std::string> outbox_;
  std::size_t queued_ = 0;  // bytes in the outbox
  bool open_ = false;
  bool closed_ = false;
};

Server::Server(asio::io_context& io, Dispatcher& dispatcher, OriginPolicy origins,
               std::string token, SessionLimits limits)
    : io_(io),
      dispatcher_(dispatcher),
      origins_(std::move(origins)),
      token_(std::move(token)),
      limits_(limits),
      acceptor_(io) {}

Server::~Server() = default;

// Throws when a step fails, for example when the port is taken. The bound port is read back from
// the acceptor because port 0 lets the system choose.
std::uint16_t Server::listen(std::uint16_t port) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
  do_accept();
  return acceptor_.local_endpoint().port();
}

void Server::do_accept() {
  acceptor_.async_accept(
      io_, [this](boost::system::error_code ec, tcp::socket s) { on_accept(ec, std::move(s)); });
}

void Server::on_accept(boost::system::error_code ec, tcp::socket socket) {
  if (ec) return;  // the acceptor was closed
  // Nothing else owns the session yet: the read started by run keeps it alive.
  std::make_shared<Session>(std::move(socket), *this)->run();
  do_accept();
}

void Server::add(const std::shared_ptr<Session>& session) {
  // Ended sessions stay in the list as expired pointers until the next page joins; broadcast and
  // stop pass over them.
  std::erase_if(sessions_, [](const auto& w) { return w.expired(); });
  sessions_.push_back(session);
}

void Server::broadcast(const std::string& text) {
  for (const auto& weak : sessions_) {
    if (auto s = weak.lock()) s->send(text);
  }
}

// The text is built on the caller's thread, so the payload need not outlive the call. The server
// itself must still exist when the posted task runs.
void Server::emit(const std::string& event, const Json& payload) {
  asio::post(io_, [this, text = format_event(event, payload)] { broadcast(text); });
}

// Returns before anything is closed, since the work is only posted. Closing the acceptor makes the
// pending accept fail, which ends the accept loop.
void Server::stop() {
  asio::post(io_, [this] {
    boost::system::error_code ec;
    acceptor_.close(ec);
    for (const auto& weak : sessions_) {
      if (auto s = weak.lock()) s->close();
    }
    sessions_.clear();
  });
}

}  // namespace tolva::devbridge
