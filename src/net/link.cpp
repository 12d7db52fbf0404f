#include "net/link.hpp"

#include <openssl/err.h>

#include <boost/asio/dispatch.hpp>
#include <cerrno>
#include <system_error>

#include "net/socket_bio.hpp"

namespace tolva::net {

namespace asio = boost::asio;
using boost::system::error_code;

std::string tls_error_text(int ssl_error, int saved_errno) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code != 0) {
    if (const char* reason = ERR_reason_error_string(code)) return reason;
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
  }
  switch (ssl_error) {
    case SSL_ERROR_SYSCALL:
      return saved_errno != 0 ? std::system_category().message(saved_errno) : "unexpected eof";
    case SSL_ERROR_ZERO_RETURN:
      return "connection closed";
    default:
      return "ssl error " + std::to_string(ssl_error);
  }
}

Link::Link(Socket socket) : socket_(std::move(socket)), stall_timer_(socket_.get_executor()) {
  error_code ec;
  socket_.non_blocking(true, ec);
}

void Link::attach_tls(SslPtr ssl) {
  ssl_ = std::move(ssl);
  BIO* bio = new_socket_bio(socket_.native_handle());
  SSL_set_bio(ssl_.get(), bio, bio);  // the session owns the BIO; a null BIO fails the handshake
}

void Link::cancel() {
  error_code ec;
  socket_.cancel(ec);
}

void Link::drive_tls(std::function<int(SSL*)> op, std::function<void(TlsStep)> done) {
  ERR_clear_error();
  errno = 0;
  const int r = watched_tls_call(op);
  const int saved_errno = errno;
  if (r > 0) return done({.ok = true, .aborted = false, .error = {}});
  const int e = SSL_get_error(ssl_.get(), r);
  if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
    return done({.ok = false, .aborted = false, .error = tls_error_text(e, saved_errno)});
  }
  ERR_clear_error();
  const auto dir = e == SSL_ERROR_WANT_READ ? Socket::wait_read : Socket::wait_write;
  socket_.async_wait(dir, [self = shared_from_this(), op = std::move(op),
                           done = std::move(done)](const error_code& ec) mutable {
    if (ec == asio::error::operation_aborted)
      return done({.ok = false, .aborted = true, .error = {}});
    if (ec) return done({.ok = false, .aborted = false, .error = ec.message()});
    self->drive_tls(std::move(op), std::move(done));
  });
}

void Link::read_some(std::uint8_t* buf, std::size_t cap, std::function<void(std::size_t)> done) {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this(), buf, cap,
                                          done = std::move(done)]() mutable {
    if (self->ssl_) return self->tls_read(buf, cap, std::move(done));
    self->socket_.async_read_some(
        asio::buffer(buf, cap),
        [done = std::move(done)](const error_code& ec, std::size_t n) { done(ec ? 0 : n); });
  });
}

// Takes every record already at hand, up to `cap` bytes, so a bulk transfer crosses as few
// events as possible. An end met after some bytes is reported by the next read.
void Link::tls_read(std::uint8_t* buf, std::size_t cap, std::function<void(std::size_t)> done) {
  std::size_t got = 0;
  while (!read_ended_ && got < cap) {
    ERR_clear_error();
    std::size_t n = 0;
    const int r = SSL_read_ex(ssl_.get(), buf + got, cap - got, &n);
    if (r == 1) {
      got += n;
      continue;
    }
    const int e = SSL_get_error(ssl_.get(), r);
    ERR_clear_error();
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (got > 0) break;
      const auto dir = e == SSL_ERROR_WANT_READ ? Socket::wait_read : Socket::wait_write;
      socket_.async_wait(dir, [self = shared_from_this(), buf, cap,
                               done = std::move(done)](const error_code& ec) mutable {
        if (ec) return done(0);
        self->tls_read(buf, cap, std::move(done));
      });
      return;
    }
    read_ended_ = true;
  }
  done(got);
}

void Link::write_all(std::shared_ptr<const Bytes> data, std::function<void(std::string)> done) {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this(), data = std::move(data),
                                          done = std::move(done)]() mutable {
    if (self->stalled_) return done("timeout");
    // Nothing to hand over: every earlier write already left whole.
    if (data->empty()) return done({});
    self->watch_start();
    auto finish = [self, done = std::move(done)](std::string error) {
      self->watch_stop();
      done(self->stalled_ ? "timeout" : std::move(error));
    };
    if (!self->ssl_) return self->plain_write(std::move(data), 0, std::move(finish));
    self->tls_write(std::move(data), std::move(finish));
  });
}

// One write_some at a time, so that each one that moves bytes counts as progress.
void Link::plain_write(std::shared_ptr<const Bytes> data, std::size_t at,
                       std::function<void(std::string)> done) {
  if (at == data->size()) return done({});
  socket_.async_write_some(asio::buffer(data->data() + at, data->size() - at),
                           [self = shared_from_this(), data, at, done = std::move(done)](
                               const error_code& ec, std::size_t n) mutable {
                             if (ec) return done(ec.message());
                             self->watch_progress();
                             self->plain_write(std::move(data), at + n, std::move(done));
                           });
}

void Link::tls_write(std::shared_ptr<const Bytes> data, std::function<void(std::string)> done) {
  drive_tls(
      [data](SSL* ssl) {
        std::size_t n = 0;
        return SSL_write_ex(ssl, data->data(), data->size(), &n);
      },
      [done = std::move(done)](TlsStep step) {
        done(step.ok ? std::string() : step.aborted ? "Operation canceled" : step.error);
      });
}

int Link::watched_tls_call(const std::function<int(SSL*)>& op) {
  BIO* wbio = SSL_get_wbio(ssl_.get());
  const auto before = wbio != nullptr ? BIO_number_written(wbio) : 0;
  const int r = op(ssl_.get());
  if (wbio != nullptr && BIO_number_written(wbio) != before) watch_progress();
  return r;
}

void Link::shutdown_write(std::function<void()> done) {
  asio::dispatch(socket_.get_executor(),
                 [self = shared_from_this(), done = std::move(done)]() mutable {
                   auto finish = [self, done = std::move(done)] {
                     self->watch_stop();
                     error_code ec;
                     self->socket_.shutdown(Socket::shutdown_send, ec);
                     done();
                   };
                   if (!self->ssl_ || self->stalled_) return finish();
                   self->watch_start();
                   self->tls_close_notify(std::move(finish));
                 });
}

// Sends the close notification once. SSL_shutdown is called again only while that alert is
// still waiting for the socket: a further call would read, and reading is the read loop's.
void Link::tls_close_notify(std::function<void()> done) {
  ERR_clear_error();
  const int r = watched_tls_call(SSL_shutdown);
  const int e = r < 0 ? SSL_get_error(ssl_.get(), r) : SSL_ERROR_NONE;
  ERR_clear_error();
  if (e != SSL_ERROR_WANT_WRITE) return done();
  socket_.async_wait(Socket::wait_write, [self = shared_from_this(),
                                          done = std::move(done)](const error_code& ec) mutable {
    if (ec) return done();
    self->tls_close_notify(std::move(done));
  });
}

void Link::watch_start() {
  watching_ = true;
  watch_progress();
  if (!watch_pending_) watch_until(last_progress_ + kWriteStallTimeout);
}

// The timer stays armed between writes, so a run of fast writes costs no timer work; the wait
// holds the link only weakly, so it never keeps a finished connection's socket open.
void Link::watch_until(Clock::time_point deadline) {
  watch_pending_ = true;
  stall_timer_.expires_at(deadline);
  stall_timer_.async_wait([weak = weak_from_this()](const error_code& ec) {
    if (auto self = weak.lock()) self->on_watch(ec);
  });
}

void Link::on_watch(const error_code& ec) {
  watch_pending_ = false;
  if (ec || !watching_) return;
  const auto deadline = last_progress_ + kWriteStallTimeout;
  if (Clock::now() < deadline) return watch_until(deadline);
  on_stall();
}

// Ends the stalled write and the read loop alike: the connection is of no more use, and its
// end must reach the page as its one "net-close".
void Link::on_stall() {
  stalled_ = true;
  error_code ec;
  socket_.shutdown(Socket::shutdown_both, ec);
  socket_.cancel(ec);
}

std::optional<Link::Bytes> Link::peer_leaf() const {
  if (!ssl_) return std::nullopt;
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_.get());
  if (chain == nullptr || sk_X509_num(chain) == 0) return std::nullopt;
  X509* leaf = sk_X509_value(chain, 0);
  const int len = i2d_X509(leaf, nullptr);
  if (len <= 0) return std::nullopt;
  Bytes der(static_cast<std::size_t>(len));
  unsigned char* p = der.data();
  i2d_X509(leaf, &p);
  return der;
}

}  // namespace tolva::net
