/*
 * Keeps the registry's state behind a shared pointer, so copies of Conns and callbacks waiting for
 * the lock work on the same map. The map is reached through a Locked, which carries the lock with
 * it. A Conn whose link is gone answers its caller at once.
 */
#include "net/conns.hpp"

#include "net/link.hpp"

namespace tolva::net {

void Conn::write(std::shared_ptr<const std::vector<std::uint8_t>> data,
                 std::function<void(std::string)> done) {
  if (auto link = link_.lock()) {
    link->write_all(std::move(data), std::move(done));
  } else {
    done("closed");
  }
}

void Conn::shutdown_write(std::function<void()> done) {
  if (auto link = link_.lock()) {
    link->shutdown_write(std::move(done));
  } else {
    done();
  }
}

Conns::Conns() : state_(std::make_shared<State>()) {}

// fetch_add returns the old value, so the first id is 0 + 1 = 1; being atomic, it needs no lock.
std::uint64_t Conns::take_id() { return state_->next.fetch_add(1) + 1; }

void Conns::lock(boost::asio::any_io_executor ex, std::function<void(LockedPtr)> then) {
  state_->lock.lock(std::move(ex), [state = state_, then = std::move(then)](FairLock::Hold hold) {
    // Shared because a Hold cannot be copied, while the std::function callbacks that carry it on
    // must be copyable.
    then(std::make_shared<Locked>(std::move(hold), state->map));
  });
}

void Conns::Locked::insert(std::uint64_t id, std::shared_ptr<Conn> conn) {
  (*map_)[id] = std::move(conn);
}

std::shared_ptr<Conn> Conns::Locked::find(std::uint64_t id) const {
  const auto it = map_->find(id);
  // The caller shares ownership, so the entry stays usable after the unlock.
  return it == map_->end() ? nullptr : it->second;
}

std::shared_ptr<Conn> Conns::Locked::remove(std::uint64_t id) {
  const auto it = map_->find(id);
  if (it == map_->end()) return nullptr;
  auto conn = std::move(it->second);
  map_->erase(it);
  return conn;
}

std::size_t Conns::Locked::size() const { return map_->size(); }

}  // namespace tolva::net
