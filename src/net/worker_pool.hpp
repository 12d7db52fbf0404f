// The asynchronous worker pool: one io_context run by a fixed number of threads. The connection
// commands and every read loop run on it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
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

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace tolva::net
