// A lock for asynchronous tasks: a waiter parks a callback instead of a thread, and the lock is
// handed to waiters in the order in which they asked for it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tolva::net {

class FairLock {
 public:
  // Proof of holding the lock. Releasing it (explicitly or by destruction) passes the lock to
  // the longest waiter, if any.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept = default;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold() { release(); }
    void release();
    bool held() const { return state_ != nullptr; }

   private:
    friend class FairLock;
    struct State;
    explicit Hold(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  FairLock();

  // Runs `then` on `ex` once the lock is this caller's.
  void lock(boost::asio::any_io_executor ex, std::function<void(Hold)> then);

 private:
  std::shared_ptr<Hold::State> state_;
};

}  // namespace tolva::net
