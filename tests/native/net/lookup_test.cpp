// Name lookups of net_connect: addresses skip them, and one that hangs holds up no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "bridge.hpp"
#include "net/resolver.hpp"
#include "support/test_tls.hpp"

namespace tolva::net::testing {
namespace {

using namespace std::chrono_literals;

void hold_open(int fd, int) { read_to_end(fd); }

// A lookup that hangs for names starting with "stuck" until released (then finds nothing),
// answers 127.0.0.1 for every other name, and records what it was asked. Its state outlives
// the test, since a hanging lookup's thread may still be running after it.
class FakeLookup {
 public:
  Lookup lookup() const {
    return [s = state_](const std::string& host, std::uint16_t port) -> LookupAnswer {
      std::unique_lock lock(s->mutex);
      s->asked.push_back(host);
      if (host.rfind("stuck", 0) != 0) {
        return {{},
                {boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port)}};
      }
      ++s->running;
      s->most_running = std::max(s->most_running, s->running);
      s->changed.notify_all();
      s->changed.wait(lock, [&] { return s->released; });
      --s->running;
      return {boost::asio::error::host_not_found, {}};
    };
  }

  ~FakeLookup() { release(); }

  void release() {
    std::lock_guard guard(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }
  // False when fewer than `n` lookups hang after a few seconds.
  bool wait_hanging(int n) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, 10s, [&] { return state_->running >= n; });
  }
  int hanging() const {
    std::lock_guard guard(state_->mutex);
    return state_->running;
  }
  int most_hanging() const {
    std::lock_guard guard(state_->mutex);
    return state_->most_running;
  }
  std::vector<std::string> asked() const {
    std::lock_guard guard(state_->mutex);
    return state_->asked;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> asked;
    int running = 0;
    int most_running = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(Lookup, AddressesAreNeverLookedUpAndNamesAre) {
  FakeLookup fake;
  Bridge bridge(fake.lookup());
  TcpServer server(hold_open);
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", false}, {"127.0.0.2", false}, {"::1", false}, {"server.test", true}};
  for (const auto& [host, looked_up] : cases) {
    bridge.connect(host, server.port(), false);  // "::1" has no server; only the lookup counts
    const auto asked = fake.asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), host), looked_up ? 1 : 0) << host;
  }
}

TEST(Lookup, OneThatHangsDelaysNeitherAnAddressNorAnotherName) {
  FakeLookup fake;
  Bridge bridge(fake.lookup());
  TcpServer server(hold_open);
  auto stuck = std::async(std::launch::async,
                          [&] { return bridge.connect("stuck.test", server.port(), false); });
  ASSERT_TRUE(fake.wait_hanging(1));
  const Result address = bridge.connect("127.0.0.1", server.port(), false);
  EXPECT_TRUE(address.is_ok()) << address.error();
  const Result name = bridge.connect("server.test", server.port(), false);
  EXPECT_TRUE(name.is_ok()) << name.error();
  fake.release();
  EXPECT_EQ(stuck.get().error(), "Host not found (authoritative)");
}

TEST(Lookup, AtMostEightRunAtOnceAndAWaitingOneStartsWhenOthersReturn) {
  FakeLookup fake;
  Bridge bridge(fake.lookup());
  TcpServer server(hold_open);
  std::vector<std::future<Result>> connects;
  for (std::size_t i = 0; i <= kMaxLookups; ++i) {
    connects.push_back(std::async(std::launch::async, [&, i] {
      return bridge.connect("stuck" + std::to_string(i) + ".test", server.port(), false);
    }));
  }
  ASSERT_TRUE(fake.wait_hanging(static_cast<int>(kMaxLookups)));
  std::this_thread::sleep_for(300ms);  // room for a wrong extra lookup thread
  EXPECT_EQ(fake.hanging(), static_cast<int>(kMaxLookups));
  // An address needs no lookup thread.
  EXPECT_TRUE(bridge.connect("127.0.0.1", server.port(), false).is_ok());
  fake.release();
  for (auto& c : connects) EXPECT_EQ(c.get().error(), "Host not found (authoritative)");
  EXPECT_EQ(fake.asked().size(), kMaxLookups + 1);
  EXPECT_EQ(fake.most_hanging(), static_cast<int>(kMaxLookups));
}

}  // namespace
}  // namespace tolva::net::testing
