// The development endpoint against a real WebSocket client on loopback.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>

#include "devbridge/bridge_message.hpp"
#include "devbridge/origin_policy.hpp"
#include "devbridge/server.hpp"
#include "support/temp_home.hpp"
#include "support/wired_commands.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using tolva::Json;
using tolva::Result;
using namespace tolva::devbridge;

TEST(BridgeMessage, RequestsNeedANumericIdAndACommandName) {
  auto req = parse_request(R"({"id":3,"cmd":"fs_read_text","args":{"rel":"a"}})");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->id, 3);
  EXPECT_EQ(req->cmd, "fs_read_text");
  EXPECT_EQ(req->args, Json({{"rel", "a"}}));
  auto bare = parse_request(R"({"id":1,"cmd":"fs_list_accounts"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, Json::object());
  for (const char* bad :
       {"{", "[]", "5", R"({"cmd":"x"})", R"({"id":"1","cmd":"x"})", R"({"id":1,"cmd":7})"}) {
    EXPECT_FALSE(parse_request(bad)) << bad;
  }
}

TEST(BridgeMessage, RepliesAndEvents) {
  EXPECT_EQ(format_reply(4, Result::ok()), R"({"id":4,"result":null})");
  EXPECT_EQ(format_reply(4, Result::err("")), R"({"error":"","id":4})");
  EXPECT_EQ(format_event("net-close", 9), R"({"event":"net-close","payload":9})");
  EXPECT_EQ(format_event("net-data", {{"id", 1}, {"d", "YQ=="}}),
            R"({"event":"net-data","payload":{"d":"YQ==","id":1}})");
}

TEST(OriginPolicy, OnlyTheNamedOriginsPass) {
  const OriginPolicy policy({"http://127.0.0.1:5173", "http://localhost:5173/"});
  EXPECT_TRUE(policy.allows("http://127.0.0.1:5173"));
  EXPECT_TRUE(policy.allows("HTTP://LOCALHOST:5173"));
  for (const char* bad : {"", "null", "http://127.0.0.1:5174", "https://127.0.0.1:5173",
                          "http://evil.example", "http://127.0.0.1:5173.evil.example"}) {
    EXPECT_FALSE(policy.allows(bad)) << bad;
  }
}

// A server on its own thread with the program's commands, wired as tolva-devbridge wires them.
// net_close is replaced by a probe that emits before it answers, so that the order of events and
// replies shows.
class Endpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    tolva::app::register_commands(
        dispatcher,
        {.app = tolva::testing::idle_app_ops(), .pool = *pool, .conns = conns, .sink = server});
    dispatcher.bind_pool("net_close", [this](const tolva::Args& a, tolva::Reply reply) {
      server.emit("net-close", a.u64("id"));
      reply(Result::ok());
    });
    port = server.listen(0);
    thread = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    server.stop();
    asio::post(io, [this] { io.stop(); });
    thread.join();
    pool.reset();  // the server, the pool's event sink, outlives it
  }

  // Opens a client session with `origin`; throws when the handshake is refused.
  std::unique_ptr<websocket::stream<tcp::socket>> connect(const std::string& origin) {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(client_io);
    ws->next_layer().connect({asio::ip::address_v4::loopback(), port});
    ws->set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(beast::http::field::origin, origin);
    }));
    ws->handshake("127.0.0.1", "/");
    return ws;
  }

  static Json roundtrip(websocket::stream<tcp::socket>& ws, const std::string& text) {
    ws.write(asio::buffer(text));
    return next(ws);
  }

  static Json next(websocket::stream<tcp::socket>& ws) {
    beast::flat_buffer buf;
    ws.read(buf);
    return Json::parse(beast::buffers_to_string(buf.data()));
  }

  tolva::testing::TempHome home;
  asio::io_context io{1};
  asio::io_context client_io;
  tolva::net::Conns conns;
  std::unique_ptr<tolva::net::WorkerPool> pool = std::make_unique<tolva::net::WorkerPool>(2);
  tolva::Dispatcher dispatcher{[this](auto task) { pool->post(std::move(task)); }};
  Server server{io, dispatcher, OriginPolicy({"http://127.0.0.1:4000"})};
  std::uint16_t port = 0;
  std::thread thread;
};

TEST_F(Endpoint, AnswersCommandsByIdWithResultsAndErrorTexts) {
  auto ws = connect("http://127.0.0.1:4000");
  EXPECT_EQ(roundtrip(*ws, R"({"id":1,"cmd":"app_platform","args":{}})"),
            Json({{"id", 1}, {"result", "linux"}}));
  EXPECT_EQ(roundtrip(*ws, R"({"id":2,"cmd":"fs_remove","args":{"rel":""}})"),
            Json({{"id", 2}, {"error", "bad_path"}}));
  EXPECT_EQ(roundtrip(*ws, R"({"id":3,"cmd":"fs_remove","args":{}})"),
            Json({{"id", 3},
                  {"error",
                   "invalid args `rel` for command `fs_remove`: command fs_remove missing "
                   "required key rel"}}));
  EXPECT_EQ(roundtrip(*ws, R"({"id":4,"cmd":"nope"})"),
            Json({{"id", 4}, {"error", "command nope not found"}}));
  // A message that is not a request is dropped; the session goes on.
  ws->write(asio::buffer(std::string("not json")));
  EXPECT_EQ(roundtrip(*ws, R"({"id":5,"cmd":"app_platform"})")["result"], "linux");
}

TEST_F(Endpoint, EventsReachEverySessionInOrderBeforeTheReply) {
  auto a = connect("http://127.0.0.1:4000");
  auto b = connect("http://127.0.0.1:4000");
  roundtrip(*b, R"({"id":1,"cmd":"app_platform"})");  // b is registered
  a->write(asio::buffer(std::string(R"({"id":7,"cmd":"net_close","args":{"id":42}})")));
  EXPECT_EQ(next(*a), Json({{"event", "net-close"}, {"payload", 42}}));
  EXPECT_EQ(next(*a), Json({{"id", 7}, {"result", nullptr}}));
  EXPECT_EQ(next(*b), Json({{"event", "net-close"}, {"payload", 42}}));
}

TEST_F(Endpoint, RefusesOtherOriginsAndRequestsWithoutOne) {
  for (const char* origin : {"http://evil.example", "http://127.0.0.1:4001", ""}) {
    EXPECT_THROW(connect(origin), boost::system::system_error) << origin;
  }
}

}  // namespace
