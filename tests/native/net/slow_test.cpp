// Time limits: servers that accept TCP and never answer the handshake, listeners whose queue is
// full so that a connect is never answered, lookups that hang and peers that stop reading.
// Each case waits out 15 or 30 seconds.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "any_server.hpp"
#include "bridge.hpp"
#include "support/test_tls.hpp"

namespace tolva::net::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// A listener that never accepts, with room for one queued connection: the next connects get
// no answer at all.
class FullQueue {
 public:
  explicit FullQueue(bool fill_now) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (fill_now) {
      filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
  }
  ~FullQueue() {
    if (filler_ >= 0) ::close(filler_);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

TEST(SlowHandshake, SilentServerFailsAfterTwoHandshakeTimeouts) {
  TcpServer silent([](int fd, int) { read_to_end(fd); });
  Bridge bridge;
  const auto start = Clock::now();
  const Result r = bridge.connect("127.0.0.1", silent.port(), true);
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(r.error(), "tls timeout; tls1.2: tls timeout");
  EXPECT_TRUE(silent.wait_accepted(2));
  EXPECT_EQ(silent.accepted(), 2);
  EXPECT_GE(elapsed, seconds(29));
  EXPECT_LT(elapsed, seconds(45));
  EXPECT_TRUE(bridge.sink.events().empty());
}

TEST(SlowHandshake, RetryWhoseConnectGetsNoAnswerEndsWithTimeout) {
  // The first connection takes the queue's one place and its handshake gets no answer.
  FullQueue queue(false);
  Bridge bridge;
  const auto start = Clock::now();
  const Result r = bridge.connect("127.0.0.1", queue.port(), true);
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(r.error(), "tls timeout; timeout");
  EXPECT_GE(elapsed, seconds(29));
  EXPECT_LT(elapsed, seconds(45));
}

TEST(SlowConnect, ConnectThatGetsNoAnswerFailsWithTimeoutAndTakesNoId) {
  FullQueue queue(true);
  TcpServer plain([](int fd, int) { read_to_end(fd); });
  Bridge bridge;
  const auto start = Clock::now();
  const Result r = bridge.connect("127.0.0.1", queue.port(), false);
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(r.error(), "timeout");
  EXPECT_GE(elapsed, seconds(14));
  EXPECT_LT(elapsed, seconds(25));
  EXPECT_EQ(id_of(bridge.connect("127.0.0.1", plain.port(), false)), 1u);
}

TEST(SlowConnect, LookupThatHangsFailsWithTimeoutAndTakesNoId) {
  auto release = std::make_shared<std::promise<void>>();
  Lookup hangs = [released = release->get_future().share()](const std::string&, std::uint16_t) {
    released.wait();
    return LookupAnswer{boost::asio::error::host_not_found, {}};
  };
  TcpServer plain([](int fd, int) { read_to_end(fd); });
  Bridge bridge(hangs);
  const auto start = Clock::now();
  const Result r = bridge.connect("hangs.test", plain.port(), false);
  const auto elapsed = Clock::now() - start;
  release->set_value();
  EXPECT_EQ(r.error(), "timeout");
  EXPECT_GE(elapsed, seconds(14));
  EXPECT_LT(elapsed, seconds(25));
  EXPECT_EQ(id_of(bridge.connect("127.0.0.1", plain.port(), false)), 1u);
}

// A peer that accepts and never reads: a write to it stalls once the socket buffers are full,
// while it holds the registry's lock. More than both buffers can take on loopback.
constexpr std::size_t kStallingWrite = 64u << 20;

void stalled_write_fails_and_frees_the_others(bool tls) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<Bytes> received;
  AnyServer stalled(tls, [released](Peer&) { released.wait(); });
  AnyServer healthy(tls, [&received](Peer& p) { received.set_value(p.read_to_end()); });
  struct OnExit {
    std::promise<void>& release;
    ~OnExit() { release.set_value(); }
  } let_go{release};
  Bridge bridge;
  const auto a = id_of(bridge.connect("127.0.0.1", stalled.port(), tls));
  const auto b = id_of(bridge.connect("127.0.0.1", healthy.port(), tls));
  const auto start = Clock::now();
  auto stuck =
      std::async(std::launch::async, [&] { return bridge.write(a, pattern(kStallingWrite)); });
  std::this_thread::sleep_for(seconds(2));  // the write holds the lock with full buffers
  EXPECT_TRUE(bridge.write(b, to_bytes("ping")).is_ok());
  EXPECT_TRUE(bridge.close(b).is_ok());
  const auto others_answered = Clock::now() - start;
  const Result r = stuck.get();
  const auto stall_answered = Clock::now() - start;
  EXPECT_EQ(r.error(), "timeout");
  EXPECT_GE(stall_answered, seconds(29));
  EXPECT_LT(others_answered, seconds(45));
  // The stalled connection is shut: its read loop ends with its one "net-close".
  ASSERT_TRUE(bridge.sink.wait_for_close(a));
  EXPECT_EQ(bridge.sink.stream(a).closes, 1);
  EXPECT_EQ(bridge.write(a, to_bytes("x")).error(), "closed");
  auto got = received.get_future();
  ASSERT_EQ(got.wait_for(seconds(20)), std::future_status::ready);
  EXPECT_EQ(got.get(), to_bytes("ping"));
}

TEST(SlowWrite, PlainWriteToAPeerThatNeverReadsFailsWithTimeoutAndFreesTheOthers) {
  stalled_write_fails_and_frees_the_others(false);
}

TEST(SlowWrite, TlsWriteToAPeerThatNeverReadsFailsWithTimeoutAndFreesTheOthers) {
  stalled_write_fails_and_frees_the_others(true);
}

}  // namespace
}  // namespace tolva::net::testing
