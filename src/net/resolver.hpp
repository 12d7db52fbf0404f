// Name lookups for the connects. The system's lookup blocks its thread for as long as it takes,
// so each lookup runs on a thread of its own and one that hangs holds up no other; at most
// kMaxLookups run at once, and further ones wait for a thread (the connect's own time-out still
// ends that wait). IP addresses are never looked up.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/worker_pool.hpp"

namespace tolva::net {

inline constexpr std::size_t kMaxLookups = 8;

struct LookupAnswer {
  boost::system::error_code error;
  std::vector<boost::asio::ip::tcp::endpoint> endpoints;
};

// A blocking lookup of (host, port); it may run on any thread.
using Lookup = std::function<LookupAnswer(const std::string& host, std::uint16_t port)>;

// The system resolver (getaddrinfo), with the error codes of Asio's own resolver.
LookupAnswer system_lookup(const std::string& host, std::uint16_t port);

class Resolver {
 public:
  Resolver(std::shared_ptr<WorkerPool::Inlet> inlet, Lookup lookup);

  // `done` runs on `strand`, an executor of the pool behind `inlet`, unless `interest` has
  // expired by then: a lookup nobody waits for any more is not started, and its answer is
  // dropped.
  void resolve(boost::asio::any_io_executor strand, const std::string& host, std::uint16_t port,
               std::weak_ptr<void> interest, std::function<void(LookupAnswer)> done);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tolva::net
