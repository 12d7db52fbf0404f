#include "control_session.hpp"

#include "crypto.hpp"
#include "frame.hpp"

namespace tolva::devserver {
namespace asio = boost::asio;

namespace {
// Large enough for an update file of 64 MiB in base64.
constexpr std::size_t kMaxLine = 96u << 20;
}  // namespace

ControlSession::ControlSession(asio::ip::tcp::socket socket, Hub& hub, std::string token)
    : socket_(std::move(socket)), hub_(hub), token_(std::move(token)) {}

void ControlSession::do_read() {
  asio::async_read_until(socket_, asio::dynamic_buffer(in_, kMaxLine), '\n',
                         [self = shared_from_this()](const boost::system::error_code& ec,
                                                     std::size_t n) { self->on_read(ec, n); });
}

void ControlSession::on_read(const boost::system::error_code& ec, std::size_t n) {
  if (ec) return;  // the socket closes with the last owner
  const std::string line = in_.substr(0, n - 1);
  in_.erase(0, n);
  json reply;
  const auto req = parse_message(line);
  if (!req) {
    reply = {{"ok", false}, {"error", "a JSON object per line"}};
  } else if (!req->contains("token") || !(*req)["token"].is_string() ||
             !equal_secret((*req)["token"].get<std::string>(), token_)) {
    reply = {{"ok", false}, {"error", "bad token"}};
  } else {
    reply = hub_.control(*req);
  }
  out_ = reply.dump() + "\n";
  asio::async_write(socket_, asio::buffer(out_),
                    [self = shared_from_this()](const boost::system::error_code& e, std::size_t) {
                      self->on_write(e);
                    });
}

void ControlSession::on_write(const boost::system::error_code& ec) {
  if (!ec) do_read();
}

}  // namespace tolva::devserver
