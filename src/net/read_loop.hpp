// The read side of one open connection: reads into one reused buffer, sends each read to the
// page as "net-data", and at the end removes the connection and sends "net-close" once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/event_sink.hpp"
#include "net/conns.hpp"

namespace tolva::net {

class Link;

inline constexpr std::size_t kReadBufferSize = 65536;

class ReadLoop : public std::enable_shared_from_this<ReadLoop> {
 public:
  ReadLoop(std::shared_ptr<Link> link, std::uint64_t id, Conns conns, EventSink& sink);
  void start() { do_read(); }

 private:
  void do_read();
  void on_read(std::size_t n);
  void on_end(const Conns::LockedPtr& locked);
  void emit(const std::string& event, const Json& payload);

  std::shared_ptr<Link> link_;
  std::uint64_t id_;
  Conns conns_;
  EventSink& sink_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace tolva::net
