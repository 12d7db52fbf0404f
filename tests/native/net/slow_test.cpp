// A server that accepts TCP and never answers the handshake: both attempts run out their time.
#include <gtest/gtest.h>

#include <chrono>

#include "bridge.hpp"
#include "support/test_tls.hpp"

namespace tolva::net::testing {
namespace {

TEST(SlowHandshake, SilentServerFailsAfterTwoHandshakeTimeouts) {
  TcpServer silent([](int fd, int) { read_to_end(fd); });
  Bridge bridge;
  const auto start = std::chrono::steady_clock::now();
  const Result r = bridge.connect("127.0.0.1", silent.port(), true);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.error(), "tls timeout; tls1.2: tls timeout");
  EXPECT_EQ(silent.accepted(), 2);
  EXPECT_GE(elapsed, std::chrono::seconds(29));
  EXPECT_LT(elapsed, std::chrono::seconds(45));
  EXPECT_TRUE(bridge.sink.events().empty());
}

}  // namespace
}  // namespace tolva::net::testing
