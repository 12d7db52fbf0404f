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
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> task) { boost::asio::post(io_, std::move(task)); }

boost::asio::any_io_executor WorkerPool::executor() { return io_.get_executor(); }

}  // namespace tolva::net
