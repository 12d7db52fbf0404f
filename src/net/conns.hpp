// The connection registry: ids for new connections and the map from id to the write half of
// each open connection, under one fair asynchronous lock.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/fair_lock.hpp"

namespace tolva::net {

class Link;

// The write half of one open connection. The socket itself belongs to the connection's read
// loop, so dropping the write half never cuts off reading.
class Conn {
 public:
  explicit Conn(std::weak_ptr<Link> link) : link_(std::move(link)) {}

  // Hands every byte to the socket (for TLS: to the session, then every record to the socket);
  // `done` gets an empty text or the write error's text.
  void write(std::shared_ptr<const std::vector<std::uint8_t>> data,
             std::function<void(std::string)> done);
  // Shuts the writing direction down (TLS: close notification first); errors are dropped.
  void shutdown_write(std::function<void()> done);

 private:
  std::weak_ptr<Link> link_;
};

// A handle to the one registry; copies share it, so tasks that outlive a caller still reach it.
class Conns {
 public:
  Conns();

  // Ids go from 1 upwards and are never reused.
  std::uint64_t take_id();

  // The map, reachable only while the lock is held.
  class Locked {
   public:
    void insert(std::uint64_t id, std::shared_ptr<Conn> conn);
    std::shared_ptr<Conn> find(std::uint64_t id) const;
    // Removes the entry and gives it back; null when there was none.
    std::shared_ptr<Conn> remove(std::uint64_t id);
    std::size_t size() const;
    void unlock() { hold_.release(); }

    using Map = std::unordered_map<std::uint64_t, std::shared_ptr<Conn>>;
    Locked(FairLock::Hold hold, std::shared_ptr<Map> map)
        : hold_(std::move(hold)), map_(std::move(map)) {}

   private:
    FairLock::Hold hold_;
    std::shared_ptr<Map> map_;
  };
  using LockedPtr = std::shared_ptr<Locked>;

  // Runs `then` on `ex` with the map locked; the lock is held until the Locked is unlocked or
  // destroyed. Waiters get the lock in arrival order.
  void lock(boost::asio::any_io_executor ex, std::function<void(LockedPtr)> then);

 private:
  struct State {
    std::atomic<std::uint64_t> next{0};
    FairLock lock;
    std::shared_ptr<Locked::Map> map = std::make_shared<Locked::Map>();
  };
  std::shared_ptr<State> state_;
};

}  // namespace tolva::net
