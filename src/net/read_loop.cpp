/*
 * Runs one connection's reads as a chain of callbacks: each completed read goes to the page as
 * base64 and then starts the next, until a read of 0 bytes takes the registry lock, removes the id
 * and reports the close.
 */
#include "net/read_loop.hpp"

#include <exception>

#include "core/base64.hpp"
#include "net/link.hpp"

namespace tolva::net {

ReadLoop::ReadLoop(std::shared_ptr<Link> link, std::uint64_t id, Conns conns, EventSink& sink)
    : link_(std::move(link)),
      id_(id),
      conns_(std::move(conns)),
      sink_(sink),
      buffer_(kReadBufferSize) {}

void ReadLoop::do_read() {
  link_->read_some(buffer_.data(), buffer_.size(),
                   [self = shared_from_this()](std::size_t n) { self->on_read(n); });
}

void ReadLoop::on_read(std::size_t n) {
  if (n == 0) {
    conns_.lock(link_->executor(),
                [self = shared_from_this()](Conns::LockedPtr locked) { self->on_end(locked); });
    return;
  }
  emit("net-data", Json{{"id", id_}, {"d", base64_encode(buffer_.data(), n)}});
  // Comes after the emit because the next read overwrites the same buffer_.
  do_read();
}

void ReadLoop::on_end(const Conns::LockedPtr& locked) {
  locked->remove(id_);
  // Released before the emit, so the registry is not held while the sink runs.
  locked->unlock();
  emit("net-close", Json(id_));
}

void ReadLoop::emit(const std::string& event, const Json& payload) {
  try {
    sink_.emit(event, payload);
  } catch (const std::exception&) {
    // The page may be gone; the connection goes on regardless.
  }
}

}  // namespace tolva::net
