/*
 * Runs one client connection from the TLS handshake to the close. Bytes read are split into
 * request bodies, which wait in the inbox, go to the hub one at a time and come back as outcomes
 * whose frames pass through the outbox to the socket. Handlers run on the socket's strand, so the
 * members need no lock; push and kick may come from other threads and therefore post to it. At
 * most one read and one write are in flight, and each completion decides what starts next. Pending
 * handlers own the session through a shared pointer, so it lives until the last of them is done.
 */
#include "session.hpp"

#include <iostream>

namespace tolva::devserver {
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using boost::system::error_code;

namespace {
// Reading pauses while this much is waiting to be written to a slow reader.
constexpr std::size_t kOutboxHigh = 8u << 20;
// A client that stops reading while pushes keep coming is let go past this.
constexpr std::size_t kOutboxMax = 64u << 20;
}  // namespace

// The stream refers to *ctx_, so ctx_ has to be initialised before it. Both timers take the
// stream's executor and so share its strand. No asynchronous work can begin here, because
// shared_from_this() doesn't work until a shared_ptr owns the object.
Session::Session(asio::ip::tcp::socket socket, std::shared_ptr<ssl::context> ctx, Hub& hub,
                 std::uint64_t id, SessionLimits limits, std::atomic<int>& live)
    : ctx_(std::move(ctx)),
      stream_(std::move(socket), *ctx_),
      watch_timer_(stream_.get_executor()),
      delay_timer_(stream_.get_executor()),
      hub_(hub),
      limits_(limits),
      live_(live) {
  state_.id = id;
  ++live_;
}

// Covers a session that goes away without finish() or close_now(), for example when its handlers
// are discarded at shutdown, so the hub still hears of it.
Session::~Session() {
  if (!closed_) hub_.closed(state_);
  --live_;
}

void Session::start() {
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
    self->started_ = self->last_read_ = std::chrono::steady_clock::now();
    self->watch();
    self->stream_.async_handshake(ssl::stream_base::server,
                                  [self](const error_code& ec) { self->on_handshake(ec); });
  });
}

// Looks once a second, so a limit may be passed by about a second. Only received bytes renew
// last_read_: a client that just listens and sends nothing is closed after the idle time.
void Session::watch() {
  watch_timer_.expires_after(std::chrono::seconds(1));
  watch_timer_.async_wait([self = shared_from_this()](const error_code& ec) {
    if (ec || self->closing_) return;
    const auto now = std::chrono::steady_clock::now();
    if ((!self->handshaken_ && now - self->started_ > self->limits_.handshake) ||
        now - self->last_read_ > self->limits_.idle) {
      self->close_now();
      return;
    }
    self->watch();
  });
}

void Session::on_handshake(const error_code& ec) {
  if (ec) return close_now();  // probes and failed handshakes end here
  handshaken_ = true;
  maybe_read();
}

void Session::maybe_read() {
  // Each condition is a reason to leave data in the socket: a read already runs, the session is
  // ending, an answer is being delayed, requests are still queued, or too much output waits.
  // Whatever clears one of them has to call this again, or reading stays stopped.
  if (reading_ || closing_ || waiting_ || !inbox_.empty() || out_bytes_ > kOutboxHigh) return;
  do_read();
}

void Session::do_read() {
  reading_ = true;
  stream_.async_read_some(
      asio::buffer(buf_),
      [self = shared_from_this()](const error_code& ec, std::size_t n) { self->on_read(ec, n); });
}

void Session::on_read(const error_code& ec, std::size_t n) {
  reading_ = false;
  if (closing_) return;
  if (ec) return finish();  // close_notify, end of stream or a broken connection
  last_read_ = std::chrono::steady_clock::now();
  std::vector<std::string> bodies;
  // One read may complete several frames or none; the decoder keeps the unfinished part for the
  // next call.
  if (decoder_.push(buf_.data(), n, bodies) == FrameDecoder::Status::too_big) return close_now();
  for (auto& b : bodies) inbox_.push_back(std::move(b));
  process();
  maybe_read();
}

void Session::process() {
  while (!inbox_.empty() && !waiting_ && !closing_) {
    std::string body = std::move(inbox_.front());
    inbox_.pop_front();
    // These go out before the new request is handled, so they precede its answer. hold_ is cleared
    // first because drain_backlog() does nothing while it is set.
    if (hold_) {  // pushes kept back since login go out once the client speaks again
      hold_ = false;
      for (auto& h : held_) enqueue(std::move(h));
      held_.clear();
      drain_backlog();
    }
    Outcome o = hub_.handle(state_, shared_from_this(), body);
    if (o.drop_now) {  // what is already answered still goes out, then the line goes dead
      inbox_.clear();
      drop_after_write_ = true;
      if (!writing_) close_now();
      return;
    }
    // The answer is parked and waiting_ stops both this loop and further reads, so later requests
    // can't overtake it. Pushes are not stopped. When the timer fires, the outcome is applied
    // first, then the queued requests follow.
    if (o.delay_ms > 0) {
      waiting_ = true;
      delayed_ = std::move(o);
      delay_timer_.expires_after(std::chrono::milliseconds(delayed_.delay_ms));
      delay_timer_.async_wait([self = shared_from_this()](const error_code& ec) {
        if (ec || self->closing_) return;
        self->waiting_ = false;
        self->apply(std::move(self->delayed_));
        self->process();
        self->maybe_read();
      });
      return;
    }
    apply(std::move(o));
  }
}

void Session::apply(Outcome o) {
  // All frames go into one buffer and one write, so no push can slip between them. A body over the
  // limit becomes an empty frame, which keeps the number of frames the same.
  if (o.coalesce && o.frames.size() > 1) {
    std::string joined;
    for (auto& f : o.frames) joined += encode_frame(f.size() <= kFrameLimit ? f : std::string());
    out_bytes_ += joined.size();
    outbox_.push_back(std::move(joined));
    if (!writing_) do_write();
  } else {
    for (auto& f : o.frames) enqueue(std::move(f));
  }
  // Set after the answer's own frames are queued, so only what follows is held back.
  if (o.hold_pushes) {
    hold_ = true;
    for (auto& h : o.held) held_.push_back(std::move(h));
  }
  if (o.close_after) {
    close_after_write_ = true;
    // With a write in flight, on_write() does the closing once the outbox is empty.
    if (!writing_) finish();
  }
  if (o.backlog) {
    backlog_ = true;
    drain_backlog();
  }
}

// Fetches the next batch of the queue once what was written of it is nearly out.
void Session::drain_backlog() {
  // The byte limit keeps a long queue from being loaded into memory at once: each batch raises
  // out_bytes_, and on_write() calls again as it falls.
  while (backlog_ && !hold_ && !closing_ && !drop_after_write_ && !close_after_write_ &&
         out_bytes_ < kQueueBatchBytes) {
    Backlog b = hub_.next_backlog(state_);
    backlog_ = b.more;
    for (auto& f : b.frames) enqueue(std::move(f));
  }
}

void Session::enqueue(std::string body) {
  if (body.size() > kFrameLimit) {
    std::cerr << "devserver: a reply over the frame limit was replaced by an error\n";
    body = R"({"t":"error","code":"bad_request"})";
  }
  std::string frame = encode_frame(body);
  // Counts encoded frames not yet fully written, including the one in flight.
  if (out_bytes_ + frame.size() > kOutboxMax) return close_now();
  out_bytes_ += frame.size();
  outbox_.push_back(std::move(frame));
  if (!writing_) do_write();
}

void Session::do_write() {
  if (closing_ || outbox_.empty()) return;
  writing_ = true;
  asio::async_write(
      stream_, asio::buffer(outbox_.front()),
      [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_write(ec); });
}

void Session::on_write(const error_code& ec) {
  writing_ = false;
  if (closing_) return;
  if (ec) return close_now();
  out_bytes_ -= outbox_.front().size();
  outbox_.pop_front();
  // Refilling comes before the checks for an empty outbox, so the queue continues without a pause.
  // Closing is considered only when nothing is left to send, and a read held up by a full outbox
  // resumes from here at that same point.
  drain_backlog();
  if (writing_) return;  // the batch started the next write
  if (!outbox_.empty()) return do_write();
  if (drop_after_write_) return close_now();
  if (close_after_write_) return finish();
  maybe_read();
}

// Posted even when called on the strand, so a push made while the hub handles a request never runs
// in the middle of it.
void Session::push(std::string body) {
  asio::post(stream_.get_executor(), [self = shared_from_this(), body = std::move(body)]() mutable {
    if (self->closing_) return;
    if (self->hold_)
      self->held_.push_back(std::move(body));
    else
      self->enqueue(std::move(body));
  });
}

void Session::kick() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close_now(); });
}

// The orderly end, with a TLS shutdown. That can't overlap a write on the same stream, so a write
// in flight leads to the abrupt close instead.
void Session::finish() {
  if (closing_) return;
  if (writing_) return close_now();
  closing_ = true;
  hub_.closed(state_);
  closed_ = true;
  // The timer is used again below for the shutdown limit. A watch handler that is already queued
  // sees closing_ and doesn't arm itself anew.
  watch_timer_.cancel();
  delay_timer_.cancel();
  // Answer the client's close_notify with ours, then close; a peer that never reads gets 2 s.
  watch_timer_.expires_after(std::chrono::seconds(2));
  watch_timer_.async_wait([self = shared_from_this()](const error_code& ec) {
    if (!ec) {
      error_code ignored;
      self->stream_.lowest_layer().close(ignored);
    }
  });
  stream_.async_shutdown([self = shared_from_this()](const error_code&) {
    error_code ignored;
    self->watch_timer_.cancel();
    self->stream_.lowest_layer().close(ignored);
  });
}

// Can be called repeatedly, also after finish(): closed_ keeps the hub from being told again, and
// socket errors are ignored. Closing the socket makes pending operations complete with an error,
// and their handlers then release the session.
void Session::close_now() {
  if (!closed_) {
    hub_.closed(state_);
    closed_ = true;
  }
  closing_ = true;
  watch_timer_.cancel();
  delay_timer_.cancel();
  error_code ignored;
  stream_.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.lowest_layer().close(ignored);
}

}  // namespace tolva::devserver
