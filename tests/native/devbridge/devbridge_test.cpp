// The development endpoint against a real WebSocket client on loopback.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "core/limits.hpp"
#include "devbridge/access_token.hpp"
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
  // The id is kept as a JSON value, and absent args become an empty object, so the code behind
  // always gets something to look keys up in.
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

// Plain text is read by a quicker reader; what it gives must be what the general one gives,
// down to the kind of each number, and what either refuses stays refused.
TEST(BridgeMessage, EveryRequestReadsAsTheGeneralReaderReadsIt) {
  // Both go into requests below: a string of three million characters and a nest of 100 arrays try
  // size and depth as well as syntax.
  const std::string big(3'000'000, 'A');
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  // Inputs on which two JSON readers easily part: a repeated key, the largest unsigned 64-bit
  // integer and the one after it, the smallest signed one, -0, escapes, a raw two-byte character
  // and its first byte alone, a lone surrogate, text after the end, a trailing comma, a leading
  // zero and a raw tab inside a string.
  const std::vector<std::string> texts = {
      R"({"id":1,"cmd":"net_write","args":{"id":7,"d":")" + big + R"("}})",
      R"({"id":2,"cmd":"x","args":{"a":1,"a":2}})",
      R"({"id":3,"cmd":"x","args":{"n":-5,"u":18446744073709551615,"big":18446744073709551616}})",
      R"({"id":4,"cmd":"x","args":{"f":1.5,"e":1e3,"z":-0,"m":-9223372036854775808}})",
      R"({"id":5,"cmd":"x","args":{"deep":)" + deep + R"(}})",
      R"({"id":6,"cmd":"x","args":{"t":"line\nbreak \u00e9 \"q\""}})",
      "{\"id\":7,\"cmd\":\"x\",\"args\":{\"u\":\"\xc3\xa9\"}}",
      "{\"id\":8,\"cmd\":\"x\",\"args\":{\"u\":\"\xc3\"}}",
      R"({"id":9,"cmd":"x","args":{"s":"\ud800"}})",
      " {\"id\" : 10 ,\n\t\"cmd\":\"x\",\"args\":[true,false,null,\"\"]}\r\n",
      R"({"id":11,"cmd":"x","args":{}} x)",
      R"({"id":12,"cmd":"x","args":{"a":[1,]}})",
      R"({"id":13,"cmd":"x","args":{"a":01}})",
      "{\"id\":14,\"cmd\":\"x\",\"args\":{\"a\":\"tab\there\"}}",
      R"({"id":15,"cmd":"x","args":null})",
  };
  for (const auto& text : texts) {
    // With exceptions off, bad input gives a discarded value. The general reader thus decides what
    // must be refused, and no expectation is written by hand.
    const Json want = Json::parse(text, nullptr, false);
    const auto got = parse_request(text);
    // Cut short so that a failure does not print the three-million-character text.
    const std::string label = text.substr(0, 80);
    if (want.is_discarded()) {
      EXPECT_FALSE(got) << label;
      continue;
    }
    ASSERT_TRUE(got) << label;
    EXPECT_EQ(got->id.dump(), want["id"].dump()) << label;
    // Null args come out of parse_request as an empty object, so the expected value is changed
    // likewise. Each text that parses must hold an args key, since operator[] on a const Json may
    // not be asked for a missing one.
    const Json args = want["args"].is_null() ? Json::object() : want["args"];
    EXPECT_EQ(got->args.dump(), args.dump()) << label;
    // Equal dumps do not prove equal kinds: a signed and an unsigned 5 print alike. This walks
    // both values in step and compares the type at each node; it is a std::function so that it can
    // call itself.
    std::function<void(const Json&, const Json&)> same_kinds = [&](const Json& a, const Json& b) {
      ASSERT_EQ(a.type(), b.type()) << label << ": " << a.dump();
      if (a.is_structured()) {
        auto i = a.begin();
        for (auto j = b.begin(); j != b.end(); ++i, ++j) same_kinds(*i, *j);
      }
    };
    same_kinds(got->args, args);
  }
}

TEST(BridgeMessage, RepliesAndEvents) {
  // Json objects keep their keys sorted, which puts error before id and d before id. An empty
  // error text still gives an error key, so a failure is not taken for a null result.
  EXPECT_EQ(format_reply(4, Result::ok()), R"({"id":4,"result":null})");
  EXPECT_EQ(format_reply(4, Result::err("")), R"({"error":"","id":4})");
  EXPECT_EQ(format_event("net-close", 9), R"({"event":"net-close","payload":9})");
  EXPECT_EQ(format_event("net-data", {{"id", 1}, {"d", "YQ=="}}),
            R"({"event":"net-data","payload":{"d":"YQ==","id":1}})");
}

TEST(OriginPolicy, OnlyTheNamedOriginsPass) {
  // A trailing slash in the list and capitals in the request make no difference, but scheme, port
  // and the end of the host do. The last refused origin begins with an allowed one, so a prefix
  // match would let it in.
  const OriginPolicy policy({"http://127.0.0.1:5173", "http://localhost:5173/"});
  EXPECT_TRUE(policy.allows("http://127.0.0.1:5173"));
  EXPECT_TRUE(policy.allows("HTTP://LOCALHOST:5173"));
  for (const char* bad : {"", "null", "http://127.0.0.1:5174", "https://127.0.0.1:5173",
                          "http://evil.example", "http://127.0.0.1:5173.evil.example"}) {
    EXPECT_FALSE(policy.allows(bad)) << bad;
  }
}

// 64 hex digits, the same length that issue_token gives.
constexpr char kToken[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST(AccessToken, OnlyTheTokenParameterWithTheWholeTokenPasses) {
  const std::string token = kToken;
  for (const std::string& target : {"/?token=" + token, "/?a=1&token=" + token + "&b=2"}) {
    EXPECT_TRUE(target_has_token(target, token)) << target;
  }
  // The token ends in f, so this changes its last character only. A comparison that stopped early
  // would miss it.
  const std::string wrong = std::string(token).replace(63, 1, "0");
  for (const std::string& target : {std::string("/"), std::string("/?token="), "/?token=" + wrong,
                                    "/?token=" + token + "0", "/?token=" + token.substr(0, 63),
                                    "/?xtoken=" + token, "/token=" + token, "/?TOKEN=" + token}) {
    EXPECT_FALSE(target_has_token(target, token)) << target;
  }
  // An empty expected token matches nothing, not even an empty parameter; otherwise a server
  // without a token would admit such a request.
  EXPECT_FALSE(target_has_token("/?token=", ""));
}

TEST(AccessToken, EachStartWritesAFreshTokenOnlyTheOwnerCanRead) {
  const tolva::testing::TempHome home;
  const std::string path = home.runtime() + "/devbridge/token";
  const auto first = issue_token(path);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
  EXPECT_EQ(tolva::testing::slurp(path), *first + "\n");
  // The mask keeps the nine permission bits, which must be exactly 0600.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A second start replaces the file's content, so the first token is no longer in it.
  const auto second = issue_token(path);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(*second, *first);
  EXPECT_EQ(tolva::testing::slurp(path), *second + "\n");
  const auto fallback = default_token_file();
  ASSERT_TRUE(fallback.ok()) << fallback.error();
  EXPECT_EQ(*fallback, home.runtime() + "/tolva/devbridge.token");
}

// A server on its own thread with the program's commands, wired as tolva-devbridge wires them.
// net_close is replaced by a probe that emits before it answers, so that the order of events and
// replies shows.
class Endpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    // Commands are bound before the server listens and before its thread starts, so no request can
    // meet a half-filled dispatcher.
    tolva::app::register_commands(
        dispatcher,
        {.app = tolva::testing::idle_app_ops(), .pool = *pool, .conns = conns, .sink = server});
    // Must follow register_commands, whose binding of net_close it replaces. The body runs on a
    // pool thread, so emit is called from outside the server's thread.
    dispatcher.bind_pool("net_close", [this](const tolva::Args& a, tolva::Reply reply) {
      server.emit("net-close", a.u64("id"));
      reply(Result::ok());
    });
    // Port 0 lets the system choose a free port, and listen returns the one it got.
    port = server.listen(0);
    thread = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    server.stop();
    // Posting the stop, rather than calling it here, lets handlers queued earlier on the server's
    // thread run first.
    asio::post(io, [this] { io.stop(); });
    // The thread uses io and the server, so it has to end before the members are destroyed.
    thread.join();
    pool.reset();  // the server, the pool's event sink, outlives it
  }

  using Client = websocket::stream<tcp::socket>;

  // Opens a client session with `origin` on `target`; throws when the handshake is refused.
  std::unique_ptr<Client> connect(const std::string& origin,
                                  const std::string& target = std::string("/?token=") + kToken) {
    auto ws = std::make_unique<Client>(client_io);
    beast::error_code ec;
    // Any status but 101 becomes an exception, which is what the tests of refused origins look
    // for.
    if (handshake(*ws, origin, target, ec).result() != beast::http::status::switching_protocols) {
      throw boost::system::system_error(ec);
    }
    return ws;
  }

  // The status the endpoint answers an upgrade with.
  websocket::response_type handshake(Client& ws, const std::string& origin,
                                     const std::string& target, beast::error_code& ec) {
    // The socket is opened by hand because the buffer size must be set before connect: TCP agrees
    // on its window scaling while the connection is set up.
    ws.next_layer().open(tcp::v4());
    // A small receive window, so that what a client does not read stays with the endpoint.
    ws.next_layer().set_option(asio::socket_base::receive_buffer_size(64 * 1024));
    ws.next_layer().connect({asio::ip::address_v4::loopback(), port});
    // The decorator edits the upgrade request before it is sent. An empty origin leaves the header
    // out altogether instead of sending an empty one.
    ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(beast::http::field::origin, origin);
    }));
    websocket::response_type res;
    // This overload hands over the response also when the upgrade is declined, so status and body
    // can be checked.
    ws.handshake(res, "127.0.0.1", target, ec);
    return res;
  }

  // Runs after everything posted to the server's thread so far, emitted events included.
  void settle() {
    // One thread runs io and takes posted handlers in order, so when this one has run, the earlier
    // ones have too. Called from the server's own thread it would wait for itself.
    std::promise<void> done;
    asio::post(io, [&done] { done.set_value(); });
    done.get_future().wait();
  }

  // Takes the next message for the answer, whatever it is. Where an event can come before the
  // reply, write and next have to be used separately.
  static Json roundtrip(websocket::stream<tcp::socket>& ws, const std::string& text) {
    ws.write(asio::buffer(text));
    return next(ws);
  }

  // Blocks until one whole message is in, and throws if the session has ended.
  static Json next(websocket::stream<tcp::socket>& ws) {
    beast::flat_buffer buf;
    ws.read(buf);
    return Json::parse(beast::buffers_to_string(buf.data()));
  }

  // The order of the members matters, as they are destroyed from the last to the first: the server
  // goes before the dispatcher, conns and io it was wired to, and the temporary home goes last.
  tolva::testing::TempHome home;
  asio::io_context io{1};
  // Is never run, since the clients make blocking calls only.
  asio::io_context client_io;
  tolva::net::Conns conns;
  std::unique_ptr<tolva::net::WorkerPool> pool = std::make_unique<tolva::net::WorkerPool>(2);
  // Reads the pool pointer at each call, so no pool command may be dispatched once TearDown has
  // reset it.
  tolva::Dispatcher dispatcher{[this](auto task) { pool->post(std::move(task)); }};
  // 1 MiB, small enough for the slow-reader test to overrun.
  static constexpr std::size_t kOutboxBound = 1 << 20;
  Server server{io, dispatcher, OriginPolicy({"http://127.0.0.1:4000"}), kToken,
                SessionLimits{.outbox = kOutboxBound}};
  std::uint16_t port = 0;
  std::thread thread;
};

TEST_F(Endpoint, AnswersCommandsByIdWithResultsAndErrorTexts) {
  auto ws = connect("http://127.0.0.1:4000");
  EXPECT_EQ(roundtrip(*ws, R"({"id":1,"cmd":"app_platform","args":{}})"),
            Json({{"id", 1}, {"result", "linux"}}));
  // An empty rel is a string, so it passes the argument check and the command itself refuses it.
  // The missing rel in the next call is refused before the body runs.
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
  // Had the dropped message been answered, that answer would be read here in place of this result.
  EXPECT_EQ(roundtrip(*ws, R"({"id":5,"cmd":"app_platform"})")["result"], "linux");
}

TEST_F(Endpoint, EventsReachEverySessionInOrderBeforeTheReply) {
  auto a = connect("http://127.0.0.1:4000");
  auto b = connect("http://127.0.0.1:4000");
  // The reply proves that the endpoint has taken b in. Without this wait the event could go out
  // before b is among the sessions that receive it.
  roundtrip(*b, R"({"id":1,"cmd":"app_platform"})");  // b is registered
  a->write(asio::buffer(std::string(R"({"id":7,"cmd":"net_close","args":{"id":42}})")));
  EXPECT_EQ(next(*a), Json({{"event", "net-close"}, {"payload", 42}}));
  // The reply goes to the asking session with its request id 7, whereas the event carries 42 from
  // the arguments and goes to both.
  EXPECT_EQ(next(*a), Json({{"id", 7}, {"result", nullptr}}));
  EXPECT_EQ(next(*b), Json({{"event", "net-close"}, {"payload", 42}}));
}

TEST_F(Endpoint, RefusesOtherOriginsAndRequestsWithoutOne) {
  // The second origin differs from the allowed one in its port only, and the empty one sends no
  // Origin header.
  for (const char* origin : {"http://evil.example", "http://127.0.0.1:4001", ""}) {
    EXPECT_THROW(connect(origin), boost::system::system_error) << origin;
  }
}

TEST_F(Endpoint, RefusesTheUpgradeWithoutTheRightTokenBeforeAnyCommand) {
  const std::string token = kToken;
  const struct {
    std::string target;
    beast::http::status status;
  } cases[] = {
      {"/", beast::http::status::forbidden},
      {"/?token=", beast::http::status::forbidden},
      {"/?token=" + std::string(token).replace(0, 1, "f"), beast::http::status::forbidden},
      {"/?token=" + token.substr(1), beast::http::status::forbidden},
      {"/?token=" + token, beast::http::status::switching_protocols},
  };
  // The origin is right in each row, so the token alone decides. The wrong ones differ from the
  // right one in the first character or lack it.
  for (const auto& c : cases) {
    Client ws(client_io);
    beast::error_code ec;
    const auto res = handshake(ws, "http://127.0.0.1:4000", c.target, ec);
    EXPECT_EQ(res.result(), c.status) << c.target;
    EXPECT_EQ(res.body().find(token), std::string::npos) << "the refusal names no token";
    if (c.status == beast::http::status::switching_protocols) {
      EXPECT_EQ(roundtrip(ws, R"({"id":1,"cmd":"app_platform"})")["result"], "linux");
    } else {
      EXPECT_EQ(ec, websocket::error::upgrade_declined) << c.target;
    }
  }
}

// A request of exactly `size` bytes that writes a text file.
std::string write_request(std::size_t size) {
  // size must be at least the length of head and tail together, or the unsigned subtraction wraps
  // round to a huge count.
  const std::string head = R"({"id":1,"cmd":"fs_write_text","args":{"rel":"big.txt","text":")";
  const std::string tail = R"("}})";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

TEST_F(Endpoint, AMessageOverTheShellsLimitClosesTheSession) {
  auto ws = connect("http://127.0.0.1:4000");
  // The limit is inclusive: a message of exactly kMaxPageMessage bytes is served, and one byte
  // more ends the session.
  EXPECT_EQ(roundtrip(*ws, write_request(tolva::limits::kMaxPageMessage)),
            Json({{"id", 1}, {"result", nullptr}}));
  ws->write(asio::buffer(write_request(tolva::limits::kMaxPageMessage + 1)));
  beast::flat_buffer buf;
  beast::error_code ec;
  ws->read(buf, ec);
  // The error says that the session was closed by a close frame, and reason() then holds the code
  // it carried.
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(ws->reason().code, websocket::close_code::too_big);
}

TEST_F(Endpoint, ASessionThatStopsReadingIsClosedOnceItsOutboxPassesTheBound) {
  auto slow = connect("http://127.0.0.1:4000");
  roundtrip(*slow, R"({"id":1,"cmd":"app_platform"})");  // registered for events
  // Far more than the bound and what the sockets' buffers can hold on the way.
  constexpr int kEvents = 64;
  // A chunk is 262144 bytes, so 64 events come to 16 MiB against an outbox of 1 MiB.
  const std::string chunk(kOutboxBound / 4, 'x');
  for (int i = 0; i < kEvents; ++i) server.emit("net-data", {{"id", i}, {"d", chunk}});
  // Reading starts only after the server's thread has dealt with the emitted events. Reading
  // sooner could drain the outbox and keep it under the bound.
  settle();
  int received = 0;
  beast::error_code ec;
  // Counts the messages that were on their way before the session was closed. read appends to the
  // buffer, so it is cleared each time.
  for (beast::flat_buffer buf; received < kEvents && !ec; buf.clear()) {
    slow->read(buf, ec);
    if (!ec) ++received;
  }
  EXPECT_TRUE(ec);
  EXPECT_LT(received, kEvents);
  // The endpoint itself goes on serving.
  auto next = connect("http://127.0.0.1:4000");
  EXPECT_EQ(roundtrip(*next, R"({"id":2,"cmd":"app_platform"})")["result"], "linux");
}

}  // namespace
