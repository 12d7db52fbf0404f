// The asynchronous worker pool: one io_context run by a fixed number of threads. The connection
// commands and every read loop run on it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tolva::net {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads = 4);
  // Stops the io_context and joins every thread; work not yet run is dropped.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task);
  boost::asio::any_io_executor executor();

  // The way back into the pool for threads it does not own (name lookups, which may outlive
  // it): while the pool lives a task is posted, afterwards it is dropped, so a late thread never
  // touches a destroyed io_context.
  class Inlet {
   public:
    // Posts `task` to `ex`, an executor of this pool; false when the pool is gone.
    bool post(const boost::asio::any_io_executor& ex, std::function<void()> task);

   private:
    friend class WorkerPool;
    std::mutex mutex_;
    bool open_ = true;
  };
  std::shared_ptr<Inlet> inlet() const { return inlet_; }

 private:
  std::shared_ptr<Inlet> inlet_ = std::make_shared<Inlet>();
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace tolva::net
