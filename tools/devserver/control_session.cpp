#include "control_session.hpp"

#include "crypto.hpp"
#include "frame.hpp"

namespace tolva::devserver {
namespace asio = boost::asio;

namespace {
// Large enough for an update file of 64 MiB in base64.
constexpr std::size_t kMaxLine = 96u << 20;
// Until a line has shown the right token, no more of it than this is kept: a caller without
// the token cannot make the server hold a large request.
constexpr std::size_t kMaxUnchecked = 64u << 10;

// Reads the top-level "token" of a request from the start of its line, complete or not.
struct TokenReader : nlohmann::json_sax<json> {
  std::optional<std::string> token;
  int depth = 0;
  bool at_token = false;

  bool value() {
    at_token = false;
    return true;
  }
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& s) override {
    if (at_token) {
      token = s;
      return false;  // found: the rest need not be read
    }
    return value();
  }
  bool start_object(std::size_t) override {
    at_token = false;
    ++depth;
    return true;
  }
  bool key(string_t& k) override {
    at_token = depth == 1 && k == "token";
    return true;
  }
  bool end_object() override {
    --depth;
    return value();
  }
  bool start_array(std::size_t) override {
    at_token = false;
    ++depth;
    return true;
  }
  bool end_array() override {
    --depth;
    return value();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;  // the cut-off end of a prefix, or not JSON at all
  }
};

bool prefix_has_token(std::string_view prefix, const std::string& expected) {
  TokenReader reader;
  json::sax_parse(prefix, &reader, json::input_format_t::json, /*strict=*/false);
  return reader.token && equal_secret(*reader.token, expected);
}

}  // namespace

ControlSession::ControlSession(asio::ip::tcp::socket socket, Hub& hub, std::string token)
    : socket_(std::move(socket)), hub_(hub), token_(std::move(token)) {}

void ControlSession::do_read() {
  socket_.async_read_some(asio::buffer(chunk_),
                          [self = shared_from_this()](const boost::system::error_code& ec,
                                                      std::size_t n) { self->on_read(ec, n); });
}

void ControlSession::on_read(const boost::system::error_code& ec, std::size_t n) {
  if (ec) return;  // the socket closes with the last owner
  in_.append(chunk_.data(), n);
  next();
}

// Answers the next whole line, or reads on while the line in progress stays within bounds.
void ControlSession::next() {
  const std::size_t nl = in_.find('\n', scanned_);
  if (nl != std::string::npos) {
    const std::string line = in_.substr(0, nl);
    in_.erase(0, nl + 1);
    scanned_ = 0;
    checked_ = false;
    return answer(line);
  }
  scanned_ = in_.size();
  if (!checked_ && in_.size() > kMaxUnchecked) {
    if (!prefix_has_token(std::string_view(in_).substr(0, kMaxUnchecked), token_))
      return refuse("bad token");
    checked_ = true;
  }
  if (in_.size() > kMaxLine) return refuse("request too long");
  do_read();
}

void ControlSession::answer(const std::string& line) {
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
  write(reply.dump() + "\n", false);
}

// The line in progress is not read further: answer and close.
void ControlSession::refuse(const char* why) {
  in_.clear();
  in_.shrink_to_fit();
  write(json{{"ok", false}, {"error", why}}.dump() + "\n", true);
}

void ControlSession::write(std::string text, bool then_close) {
  out_ = std::move(text);
  asio::async_write(
      socket_, asio::buffer(out_),
      [self = shared_from_this(), then_close](const boost::system::error_code& e, std::size_t) {
        if (e) return;
        if (then_close) {
          boost::system::error_code ignored;
          self->socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
          return;
        }
        self->next();
      });
}

}  // namespace tolva::devserver
