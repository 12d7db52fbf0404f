/*
 * Runs one io_context on a fixed set of threads; work_ keeps run() from returning while the queue
 * is empty. Tasks come in directly or through the inlet, which the destructor closes before it
 * stops the context and joins.
 */
#include "net/worker_pool.hpp"

#include <boost/asio/post.hpp>

namespace tolva::net {

WorkerPool::WorkerPool(unsigned threads)
    : io_(static_cast<int>(threads == 0 ? 1 : threads)), work_(io_.get_executor()) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

WorkerPool::~WorkerPool() {
  {
    // Waits out an Inlet::post already under way, since that posts with the lock held.
    std::lock_guard guard(inlet_->mutex_);
    inlet_->open_ = false;
  }
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> task) { boost::asio::post(io_, std::move(task)); }

boost::asio::any_io_executor WorkerPool::executor() { return io_.get_executor(); }

bool WorkerPool::Inlet::post(const boost::asio::any_io_executor& ex, std::function<void()> task) {
  {
    std::lock_guard guard(mutex_);
    if (open_) {
      boost::asio::post(ex, std::move(task));
      return true;
    }
  }
  return false;  // `task` and what it holds go away here, outside the lock
}

}  // namespace tolva::net
