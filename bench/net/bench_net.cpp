// Bytes per second through the socket bridge against a plain blocking OpenSSL client, both
// moving the same bytes over the same loopback TLS servers in the same run.
//   write: base64 net_write calls of 64 KiB each, one after another, to a TLS sink
//   read:  "net-data" events from a TLS source that sends and closes
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>

#include "core/base64.hpp"
#include "core/dispatcher.hpp"
#include "net/commands.hpp"
#include "net/tls_client.hpp"
#include "test_tls.hpp"

namespace tolva::net {
namespace {

using testing::TlsServer;

constexpr std::size_t kChunk = 64 * 1024;
// Must stay a multiple of kChunk: the send loops step by whole blocks (here 1024 of them), so any
// other value would overshoot and check() would reject the count.
constexpr std::size_t kTransfer = 64 * 1024 * 1024;  // per connection

// i * 131 alone repeats every 256 bytes; adding i / 256 shifts each following row by one, so byte
// 0 is 0 and byte 256 is 1.
std::vector<std::uint8_t> block_of(std::size_t size) {
  std::vector<std::uint8_t> b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + i / 256);
  return b;
}

// Counts what the sink server received per connection, handed over in arrival order.
class Counts {
 public:
  void push(std::size_t n) {
    std::lock_guard g(m_);
    q_.push_back(n);
    cv_.notify_all();
  }
  // Blocks without a time limit until a total is queued. The predicate also covers a total pushed
  // before the call, so it does not matter which side comes first.
  std::size_t pop() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return !q_.empty(); });
    const auto n = q_.front();
    q_.pop_front();
    return n;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::size_t> q_;
};

// Emits come from the bridge's read loops while the benchmark thread waits, so the count and the
// flag change only under m_.
class CountingSink : public EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard g(m_);
    if (event == "net-data") {
      const auto& d = payload.at("d").get_ref<const std::string&>();
      std::size_t pad = 0;
      // The decoded size is worked out from the length and the padding, without the cost of
      // decoding. A 65536-byte block is 87384 characters ending in "==": 87384 / 4 * 3 = 65538,
      // less 2 gives 65536.
      if (!d.empty() && d.back() == '=') pad = d.size() >= 2 && d[d.size() - 2] == '=' ? 2 : 1;
      bytes_ += d.size() / 4 * 3 - pad;
    } else if (event == "net-close") {
      closed_ = true;
      cv_.notify_all();
    }
  }
  // Waits for the connection's end; gives the bytes it delivered and resets.
  std::size_t wait_closed() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return closed_; });
    // Flag and count are cleared under the same lock, ready for the next connection. Events are
    // not told apart by connection, so connections have to run one at a time.
    closed_ = false;
    return std::exchange(bytes_, 0);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
};

// Member order matters: sunk exists before the sink server whose handler pushes into it, and
// events is declared before pool, so the read loops on the pool never emit into a destroyed sink.
struct World {
  Counts sunk;
  TlsServer sink{{}, [this](SSL* ssl, int) {
                   std::vector<std::uint8_t> buf(kChunk);
                   std::size_t total = 0, n = 0;
                   while (SSL_read_ex(ssl, buf.data(), buf.size(), &n) == 1) total += n;
                   // The read loop ends on a close or an error alike; the total is pushed either
                   // way, so the waiting benchmark wakes and check() decides whether it was
                   // complete.
                   sunk.push(total);
                 }};
  TlsServer source{{}, [](SSL* ssl, int) {
                     const auto block = block_of(kChunk);
                     for (std::size_t sent = 0; sent < kTransfer; sent += kChunk) {
                       if (!testing::write_all(ssl, block.data(), block.size())) return;
                     }
                     // Sends the TLS close notice, which is how a reader learns that the stream
                     // ended after the last block.
                     SSL_shutdown(ssl);
                   }};
  CountingSink events;
  WorkerPool pool{4};
  Conns conns;
  Dispatcher dispatcher{[this](auto task) { pool.post(std::move(task)); }};
  World() { register_commands(dispatcher, pool, conns, events); }

  // Turns the dispatcher's callback into a blocking call. The callback holds p by reference, and
  // f.get() keeps this frame in place until the reply has set it.
  Result call(const std::string& name, const Json& args) {
    std::promise<Result> p;
    auto f = p.get_future();
    dispatcher.invoke(name, args, [&p](Result r) { p.set_value(std::move(r)); });
    return f.get();
  }
};

// Built on first use and shared by the four benchmarks. Each fetches it before its timed loop, so
// starting servers and pool is not measured.
World& world() {
  static World w;
  return w;
}

// A blocking TLS client with the bridge's own settings, so both negotiate the same suite.
struct PlainClient {
  int fd = -1;
  SslPtr ssl;
  // Connects and completes the handshake before returning. The benchmarks construct it inside the
  // timed loop, so set-up counts here just as net_connect does for the bridge.
  explicit PlainClient(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    // With Nagle's algorithm off, a short last segment is not held back until earlier data is
    // acknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // SSL_new takes its own reference to the context, so ctx may go at the end of the constructor.
    auto ctx = make_client_context(TlsVersions::Tls13And12);
    ssl.reset(SSL_new(ctx.get()));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_connect(ssl.get()) != 1) std::abort();
  }
  ~PlainClient() {
    // SSL_set_fd leaves the descriptor to the caller, so it is closed separately, after the SSL
    // object that uses it.
    ssl.reset();
    ::close(fd);
  }
};

void check(benchmark::State& state, std::size_t moved) {
  if (moved != kTransfer) state.SkipWithError("bytes lost");
}

// The block is encoded once, outside the timing. Each call waits for its reply, so at most one
// write is under way at a time.
void BM_BridgeWrite(benchmark::State& state) {
  auto& w = world();
  const std::string b64 = base64_encode(block_of(kChunk));
  for (auto _ : state) {
    const Result c =
        w.call("net_connect", {{"host", "127.0.0.1"}, {"port", w.sink.port()}, {"tls", true}});
    const auto id = c.value().at("id");
    const Json args = {{"id", id}, {"d", b64}};
    for (std::size_t sent = 0; sent < kTransfer; sent += kChunk) {
      if (!w.call("net_write", args).is_ok()) state.SkipWithError("write failed");
    }
    w.call("net_close", {{"id", id}});
    // Has to follow net_close: the sink pushes its total only once the stream has ended.
    check(state, w.sunk.pop());
    // Also uses up the close event. Left behind, closed_ would make the next wait_closed return at
    // once with a wrong count.
    w.events.wait_closed();  // the server's close ends the read loop
  }
  // Gives the "bytes_per_second" counter that RatioReporter collects.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTransfer));
}

void BM_OpenSslWrite(benchmark::State& state) {
  auto& w = world();
  const auto block = block_of(kChunk);
  for (auto _ : state) {
    PlainClient client(w.sink.port());
    for (std::size_t sent = 0; sent < kTransfer; sent += kChunk) {
      if (!testing::write_all(client.ssl.get(), block.data(), block.size())) {
        state.SkipWithError("write failed");
      }
    }
    // The client lives until the end of the iteration, so the stream must be ended by hand here;
    // otherwise pop would wait for a total that the sink has not pushed.
    SSL_shutdown(client.ssl.get());
    ::shutdown(client.fd, SHUT_WR);
    check(state, w.sunk.pop());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTransfer));
}

void BM_BridgeRead(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    w.call("net_connect", {{"host", "127.0.0.1"}, {"port", w.source.port()}, {"tls", true}});
    // No read command is needed: the source sends as soon as it is connected, and the count comes
    // from the "net-data" events up to the close.
    check(state, w.events.wait_closed());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTransfer));
}

void BM_OpenSslRead(benchmark::State& state) {
  auto& w = world();
  std::vector<std::uint8_t> buf(kChunk);
  for (auto _ : state) {
    PlainClient client(w.source.port());
    std::size_t total = 0, n = 0;
    while (SSL_read_ex(client.ssl.get(), buf.data(), buf.size(), &n) == 1) total += n;
    check(state, total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTransfer));
}

// Real time is used because much of the work runs on other threads, which the benchmark thread's
// CPU time would miss. Eight iterations move 512 MiB. Both settings become part of the benchmark's
// name, which print_ratios looks up.
BENCHMARK(BM_BridgeWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_OpenSslWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_BridgeRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_OpenSslRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// Prints the usual table, then each bridge figure against its plain counterpart.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
  }
  void print_ratios() const {
    // These keys must match the registered names in full, suffixes included; after a change to
    // Iterations or UseRealTime the lookup finds nothing.
    const std::pair<const char*, const char*> pairs[] = {
        {"BM_BridgeWrite/iterations:8/real_time", "BM_OpenSslWrite/iterations:8/real_time"},
        {"BM_BridgeRead/iterations:8/real_time", "BM_OpenSslRead/iterations:8/real_time"},
    };
    const char* names[] = {"write", "read"};
    for (int i = 0; i < 2; ++i) {
      const auto b = rates_.find(pairs[i].first);
      const auto p = rates_.find(pairs[i].second);
      // A pair with one side missing, as when a filter left it out, is passed over.
      if (b == rates_.end() || p == rates_.end()) continue;
      // A rate of 536870912 bytes per second prints as 512.0 MiB/s; a ratio above 1 means the
      // bridge was faster.
      std::printf("%-5s bridge %8.1f MiB/s   plain OpenSSL %8.1f MiB/s   ratio %.2f\n", names[i],
                  b->second / (1 << 20), p->second / (1 << 20), b->second / p->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace
}  // namespace tolva::net

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tolva::net::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
