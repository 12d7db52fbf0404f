// Bytes both ways over open connections: "net-data" chunks, writes, half-closing and the one
// "net-close" of every connection.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <future>
#include <thread>

#include "any_server.hpp"
#include "bridge.hpp"
#include "net/read_loop.hpp"

namespace tolva::net::testing {
namespace {

using namespace std::chrono_literals;

// Drives open connections through the Bridge against a scripted server on loopback. Cases built on
// the bool parameter run twice, once plain and once over TLS. The server callback plays the peer,
// while the test body connects, writes and half-closes, then examines what the bridge's sink
// recorded under the connection's id. A stream's joined bytes are compared after wait_for_close,
// because the recorded data is complete only once the connection has ended.
class EachKind : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Net, EachKind, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST_P(EachKind, BurstArrivesInOrderInChunksOfAtMost64KiB) {
  const Bytes burst = pattern(200000);
  AnyServer server(GetParam(), [&burst](Peer& p) {
    p.write(burst);
    p.close();
  });
  Bridge bridge;
  const Result r = bridge.connect("127.0.0.1", server.port(), GetParam());
  ASSERT_TRUE(r.is_ok()) << r.error();
  const auto id = id_of(r);
  ASSERT_TRUE(bridge.sink.wait_for_close(id));
  const auto s = bridge.sink.stream(id);
  EXPECT_EQ(s.joined(), burst);
  // With chunks capped at 64 KiB, 200000 bytes need 200000 / 65536 = 3.05 chunks, so at least four
  // must arrive.
  EXPECT_GE(s.chunks.size(), 4u);
  for (const auto& c : s.chunks) {
    // Joining the chunks would hide an empty one, so each size is checked separately.
    EXPECT_GE(c.size(), 1u);
    EXPECT_LE(c.size(), kReadBufferSize);
  }
  EXPECT_EQ(s.closes, 1);
  EXPECT_FALSE(s.data_after_close);
  EXPECT_EQ(bridge.write(id, to_bytes("x")).error(), "closed");  // the read loop removed it
}

TEST_P(EachKind, NetCloseComesOnlyWhenTheServerCloses) {
  std::promise<Bytes> got_end;
  std::promise<void> go;
  auto go_future = go.get_future().share();
  AnyServer server(GetParam(), [&](Peer& p) {
    got_end.set_value(p.read_to_end());  // ends at the client's half-close
    // Keeps the server's side open until the test sets go, so a "net-close" recorded before then
    // can only have been caused by the client's own half-close.
    go_future.wait();
    p.write(to_bytes("late"));
    p.close();
  });
  Bridge bridge;
  const Result r = bridge.connect("127.0.0.1", server.port(), GetParam());
  ASSERT_TRUE(r.is_ok()) << r.error();
  const auto id = id_of(r);
  ASSERT_TRUE(bridge.write(id, to_bytes("ping")).is_ok());
  EXPECT_TRUE(bridge.close(id).is_ok());
  auto end = got_end.get_future();
  // A bounded wait, because a half-close that never reached the server would leave get() blocked
  // forever.
  ASSERT_EQ(end.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(end.get(), to_bytes("ping"));
  EXPECT_EQ(bridge.write(id, to_bytes("more")).error(), "closed");
  EXPECT_TRUE(bridge.close(id).is_ok());  // a second close is no error
  std::this_thread::sleep_for(200ms);     // room for a wrong early "net-close"
  EXPECT_EQ(bridge.sink.stream(id).closes, 0);
  go.set_value();
  ASSERT_TRUE(bridge.sink.wait_for_close(id));
  const auto s = bridge.sink.stream(id);
  EXPECT_EQ(s.joined(), to_bytes("late"));  // the read half stayed open
  EXPECT_EQ(s.closes, 1);
  EXPECT_FALSE(s.data_after_close);
}

TEST_P(EachKind, EchoesWritesAndAcceptsAnEmptyOne) {
  AnyServer server(GetParam(), [](Peer& p) {
    // The echo starts only after the client's half-close, so the test must call close before it
    // waits for the server to finish.
    const Bytes all = p.read_to_end();
    p.write(all);
    p.close();
  });
  Bridge bridge;
  const auto id = id_of(bridge.connect("127.0.0.1", server.port(), GetParam()));
  EXPECT_EQ(bridge.write(id, to_bytes("hello ")).value(), nullptr);
  // An empty write answers null like any other and must not end the stream: "world", written after
  // it, still has to come back.
  EXPECT_EQ(bridge.write(id, {}).value(), nullptr);
  EXPECT_TRUE(bridge.write(id, to_bytes("world")).is_ok());
  ASSERT_TRUE(bridge.close(id).is_ok());
  ASSERT_TRUE(bridge.sink.wait_for_close(id));
  EXPECT_EQ(bridge.sink.stream(id).joined(), to_bytes("hello world"));
}

TEST_P(EachKind, ConcurrentWritesLeaveWhole) {
  constexpr int kWriters = 8;
  // A TLS record carries at most 16384 bytes, so one block spans seven of them (100000 / 16384 =
  // 6.1). Writes that interleaved between records would show up as mixed blocks.
  constexpr std::size_t kBlock = 100000;
  std::promise<Bytes> received;
  AnyServer server(GetParam(), [&](Peer& p) { received.set_value(p.read_to_end()); });
  Bridge bridge;
  const auto id = id_of(bridge.connect("127.0.0.1", server.port(), GetParam()));
  std::vector<std::future<Result>> writes;
  for (int i = 0; i < kWriters; ++i) {
    writes.push_back(std::async(std::launch::async, [&, i] {
      return bridge.write(id, pattern(kBlock, static_cast<std::uint8_t>(i)));
    }));
  }
  // Every write is answered before the half-close, since a write that came after it would fail
  // with "closed".
  for (auto& w : writes) EXPECT_TRUE(w.get().is_ok());
  ASSERT_TRUE(bridge.close(id).is_ok());
  auto all_future = received.get_future();
  ASSERT_EQ(all_future.wait_for(20s), std::future_status::ready);
  const Bytes all = all_future.get();
  ASSERT_EQ(all.size(), kWriters * kBlock);
  std::vector<bool> seen(kWriters);
  for (int block = 0; block < kWriters; ++block) {
    // Cuts the received bytes at multiples of kBlock, so block 2 is bytes 200000 to 299999.
    // Writers may finish in any order, but each slice must equal one writer's whole pattern.
    const Bytes part(all.begin() + block * kBlock, all.begin() + (block + 1) * kBlock);
    int which = -1;
    for (int i = 0; i < kWriters; ++i) {
      if (part == pattern(kBlock, static_cast<std::uint8_t>(i))) which = i;
    }
    ASSERT_GE(which, 0) << "block " << block << " mixes writes";
    // Eight slices that each match a writer, with none repeated, prove that every write arrived
    // exactly once.
    EXPECT_FALSE(seen[which]);
    seen[which] = true;
  }
}

TEST(Write, DecoderTextComesFirstThenClosedForUnknownIds) {
  Bridge bridge;
  // The character "!" has code 33 and is not in the base64 alphabet. The id is unknown too, so
  // getting the decoder's text shows that decoding comes before the id is looked up.
  EXPECT_EQ(bridge.call("net_write", {{"id", 999}, {"d", "!!!!"}}).error(),
            "Invalid symbol 33, offset 0.");
  EXPECT_EQ(bridge.call("net_write", {{"id", 999}, {"d", "aGk="}}).error(), "closed");
  EXPECT_EQ(bridge.close(999).value(), nullptr);
  EXPECT_TRUE(bridge.sink.events().empty());
}

}  // namespace
}  // namespace tolva::net::testing
