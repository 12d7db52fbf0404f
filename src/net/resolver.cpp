/*
 * Turns a host and port into endpoints and hands them to the caller's strand. A literal address is
 * answered straight away; a name goes to State, which starts a detached thread for it or queues it
 * when kMaxLookups threads are running. A thread that finishes takes queued jobs before it ends.
 * The mutex guards the thread count and the queue, and is never held during a lookup.
 */
#include "net/resolver.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace tolva::net {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// The codes Asio's resolver gives for the same failures, so the texts stay the same.
error_code lookup_error(int gai_error) {
  switch (gai_error) {
    case EAI_AGAIN:
      return asio::error::host_not_found_try_again;
    case EAI_BADFLAGS:
      return asio::error::invalid_argument;
    case EAI_FAIL:
      return asio::error::no_recovery;
    case EAI_FAMILY:
      return asio::error::address_family_not_supported;
    case EAI_MEMORY:
      return asio::error::no_memory;
    case EAI_NONAME:
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
#if defined(EAI_NODATA) && EAI_NODATA != EAI_NONAME
    case EAI_NODATA:
#endif
      return asio::error::host_not_found;
    case EAI_SERVICE:
      return asio::error::service_not_found;
    case EAI_SOCKTYPE:
      return asio::error::socket_type_not_supported;
    default:
      // EAI_SYSTEM lands here: getaddrinfo then leaves the cause in errno, so nothing that may
      // change errno can go between that call and this one.
      return {errno, boost::system::system_category()};
  }
}

struct AddrinfoFree {
  void operator()(addrinfo* p) const { ::freeaddrinfo(p); }
};

}  // namespace

LookupAnswer system_lookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a fixed socket type, getaddrinfo may list the same address once per type.
  // AI_NUMERICSERV skips the service-name lookup, as the port is already a number.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* raw = nullptr;
  errno = 0;
  const int r = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw);
  std::unique_ptr<addrinfo, AddrinfoFree> list(raw);
  if (r != 0) return {lookup_error(r), {}};
  LookupAnswer answer;
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    tcp::endpoint ep;
    // The capacity is the size of the endpoint's own address storage; a longer address would
    // overrun it in the memcpy.
    if (ai->ai_addrlen > ep.capacity()) continue;
    std::memcpy(ep.data(), ai->ai_addr, ai->ai_addrlen);
    ep.resize(ai->ai_addrlen);
    answer.endpoints.push_back(ep);
  }
  // A lookup that succeeds without an IPv4 or IPv6 address becomes an error, so an answer without
  // an error has at least one endpoint.
  if (answer.endpoints.empty()) answer.error = asio::error::host_not_found;
  return answer;
}

// Shared with the detached threads, so it outlives a Resolver destroyed while a lookup still
// blocks.
struct Resolver::State : std::enable_shared_from_this<State> {
  struct Job {
    asio::any_io_executor strand;
    std::string host;
    std::uint16_t port;
    std::weak_ptr<void> interest;
    std::function<void(LookupAnswer)> done;
  };

  std::shared_ptr<WorkerPool::Inlet> inlet;
  Lookup lookup;
  std::mutex mutex;
  std::size_t running = 0;
  std::deque<Job> waiting;

  void add(Job job) {
    {
      std::lock_guard guard(mutex);
      // running counts threads, not jobs: with 8 running, a ninth job waits, and the thread that
      // later takes it leaves the count at 8.
      if (running == kMaxLookups) {
        waiting.push_back(std::move(job));
        return;
      }
      ++running;
    }
    start_thread(std::move(job));
  }

  void start_thread(Job job) {
    // Held apart from the thread's closure, so a failed start still has the job to answer.
    auto held = std::make_shared<Job>(std::move(job));
    try {
      std::thread([self = shared_from_this(), held] { self->run(std::move(*held)); }).detach();
    } catch (const std::system_error& e) {
      // No thread to be had: this lookup fails; waiting ones go to the next thread that runs.
      {
        std::lock_guard guard(mutex);
        --running;
      }
      // Goes through the inlet like any other answer, so done runs on the job's strand and not
      // inside resolve.
      answer(*held, {e.code(), {}});
    }
  }

  // Runs on the lookup's own thread: this job, then waiting ones while there are any.
  void run(Job job) {
    for (;;) {
      // The waiter may have gone before this thread got going; then the job ends without a lookup
      // or a call to done.
      if (!job.interest.expired()) answer(job, lookup(job.host, job.port));
      auto next = take_waiting();
      if (!next) return;
      job = std::move(*next);
    }
  }

  std::optional<Job> take_waiting() {
    std::lock_guard guard(mutex);
    while (!waiting.empty()) {
      Job job = std::move(waiting.front());
      waiting.pop_front();
      if (!job.interest.expired()) return job;
    }
    // Given up under the same lock that found the queue empty. Otherwise add could still count
    // this thread and queue a job behind it after it had decided to leave.
    --running;
    return std::nullopt;
  }

  void answer(Job& job, LookupAnswer a) {
    inlet->post(job.strand, [interest = std::move(job.interest), done = std::move(job.done),
                             a = std::move(a)]() mutable {
      // Checked again on the strand, because the waiter may have gone while the lookup blocked or
      // the task sat in the queue.
      if (!interest.expired()) done(std::move(a));
    });
  }
};

Resolver::Resolver(std::shared_ptr<WorkerPool::Inlet> inlet, Lookup lookup)
    : state_(std::make_shared<State>()) {
  state_->inlet = std::move(inlet);
  state_->lookup = std::move(lookup);
}

void Resolver::resolve(asio::any_io_executor strand, const std::string& host, std::uint16_t port,
                       std::weak_ptr<void> interest, std::function<void(LookupAnswer)> done) {
  error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (!ec) {
    // Posted, not called, so done never runs inside resolve, just as with a real lookup.
    asio::post(strand, [done = std::move(done), ep = tcp::endpoint(address, port)] {
      done({{}, {ep}});
    });
    return;
  }
  state_->add({std::move(strand), host, port, std::move(interest), std::move(done)});
}

}  // namespace tolva::net
