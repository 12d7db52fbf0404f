/*
 * Hands one lock from holder to holder through a queue of callbacks. A free lock goes straight to
 * the caller; otherwise the callback waits until a Hold is released and pass_on() posts it. The
 * mutex guards only the flag and the queue and is never held while a callback runs.
 */
#include "net/fair_lock.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <utility>

namespace tolva::net {

struct FairLock::Hold::State : std::enable_shared_from_this<State> {
  struct Waiter {
    boost::asio::any_io_executor ex;
    std::function<void(Hold)> then;
  };
  std::mutex mutex;
  bool locked = false;
  std::deque<Waiter> waiters;

  // Gives the lock to the next waiter, or frees it. The waiter runs later, on its own executor,
  // so a long queue never nests calls.
  void pass_on() {
    Waiter next;
    {
      std::lock_guard guard(mutex);
      if (waiters.empty()) {
        locked = false;
        return;
      }
      // `locked` stays true during the handover, so a newcomer queues up instead of overtaking
      // this waiter.
      next = std::move(waiters.front());
      waiters.pop_front();
    }
    // The task owns the Hold: if it is destroyed without running, the Hold's destructor passes the
    // lock on.
    boost::asio::post(next.ex, [then = std::move(next.then),
                                hold = std::make_shared<Hold>(Hold(shared_from_this()))]() mutable {
      then(std::move(*hold));
    });
  }
};

FairLock::Hold& FairLock::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void FairLock::Hold::release() {
  // Emptying state_ first makes a second release, such as the destructor's, do nothing.
  if (auto state = std::move(state_)) state->pass_on();
}

FairLock::FairLock() : state_(std::make_shared<Hold::State>()) {}

void FairLock::lock(boost::asio::any_io_executor ex, std::function<void(Hold)> then) {
  {
    std::lock_guard guard(state_->mutex);
    if (state_->locked) {
      state_->waiters.push_back({std::move(ex), std::move(then)});
      return;
    }
    state_->locked = true;
  }
  // The mutex is free by now because dispatch may run `then` right here, and releasing the Hold
  // locks the mutex again.
  boost::asio::dispatch(ex, [then = std::move(then), hold = std::make_shared<Hold>(Hold(state_))] {
    then(std::move(*hold));
  });
}

}  // namespace tolva::net
