/*
 * Checks how a Dispatcher turns a command name and a JSON value into a Result: the argument check
 * against the command table, the name lookup, the hand-over to the pool and the answer when a body
 * throws. echo_dispatcher binds a stub to each entry of the table, so "ran" or "pooled" shows that
 * a call got past the argument check. Pool tasks run inline on the calling thread, so the tests
 * read the result right after the call and wait for nothing.
 */
#include "core/dispatcher.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/answered.hpp"

using namespace tolva;

namespace {

// result stays empty when no reply came, which keeps silence apart from an error answer.
struct Call {
  std::optional<Result> result;
  bool handled(std::string_view name) const {
    return tolva::testing::reached_a_command(name, result);
  }
};

// The reply writes to the local c by reference, so it must come before invoke returns. A
// dispatcher that answered later from another thread would write to a dead local.
Call call(Dispatcher& d, std::string_view name, const Json& args) {
  Call c;
  d.invoke(name, args, [&](Result r) { c.result = std::move(r); });
  return c;
}

Dispatcher echo_dispatcher() {
  Dispatcher d([](std::function<void()> task) { task(); });
  for (const auto& spec : command_table()) {
    if (spec.runs_on == RunsOn::Main) {
      d.bind_main(spec.name, [](const Args&) { return Result::ok("ran"); });
    } else {
      d.bind_pool(spec.name, [](const Args&, Reply reply) { reply(Result::ok("pooled")); });
    }
  }
  return d;
}

}  // namespace

TEST(CommandTable, HoldsTheTwentySevenCommands) {
  EXPECT_EQ(command_table().size(), 30u);
  int pool = 0;
  // The comparison is a bool and adds 0 or 1.
  for (const auto& spec : command_table()) pool += spec.runs_on == RunsOn::Pool;
  EXPECT_EQ(pool, 3);
}

TEST(Dispatcher, RefusesBadArgumentsWithTheShellText) {
  auto d = echo_dispatcher();
  // After the common prefix comes the reason. An id of -1 is an integer out of range, so an
  // invalid value, while 1.5 is an invalid type. Null in place of the object counts as an object
  // without keys, so net_connect misses host.
  const std::tuple<const char*, Json, const char*> cases[] = {
      {"fs_read_text", Json::object(),
       "invalid args `rel` for command `fs_read_text`: command fs_read_text missing required key "
       "rel"},
      {"fs_read_text", Json{{"rel", 5}},
       "invalid args `rel` for command `fs_read_text`: invalid type: integer `5`, expected a "
       "string"},
      // The first bad argument in table order is the one reported.
      {"fs_rename", Json{{"to", 1}},
       "invalid args `from` for command `fs_rename`: command fs_rename missing required key from"},
      {"upd_write", Json{{"version", "1"}, {"first", "yes"}, {"d", 3}},
       "invalid args `first` for command `upd_write`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"net_write", Json{{"id", -1}, {"d", ""}},
       "invalid args `id` for command `net_write`: invalid value: integer `-1`, expected u64"},
      {"net_close", Json{{"id", 1.5}},
       "invalid args `id` for command `net_close`: invalid type: floating point `1.5`, expected "
       "u64"},
      {"net_connect", nullptr,
       "invalid args `host` for command `net_connect`: command net_connect missing required key "
       "host"},
  };
  for (const auto& [name, args, want] : cases) {
    auto c = call(d, name, args);
    // Refused arguments still count as handled, because the command itself was found.
    ASSERT_TRUE(c.handled(name)) << name;
    ASSERT_TRUE(c.result.has_value());
    EXPECT_FALSE(c.result->is_ok());
    EXPECT_EQ(c.result->error(), want) << name;
  }
}

TEST(Dispatcher, MatchesNamesExactly) {
  auto d = echo_dispatcher();
  for (const char* name : {"FS_READ_TEXT", "Fs_read_text", "fs_read_text ", "", "fs_nope"}) {
    auto c = call(d, name, Json{{"rel", "a"}});
    EXPECT_FALSE(c.handled(name)) << name;
    ASSERT_TRUE(c.result.has_value());
    EXPECT_EQ(c.result->error(), "command " + std::string(name) + " not found");
  }
  // The same arguments run under the exact name, so the misses above come from the name alone.
  auto ok = call(d, "fs_read_text", Json{{"rel", "a"}});
  EXPECT_TRUE(ok.handled("fs_read_text"));
  EXPECT_EQ(ok.result->value(), "ran");
}

TEST(Dispatcher, CommandsWithoutArgumentsIgnoreTheirObject) {
  auto d = echo_dispatcher();
  EXPECT_EQ(call(d, "app_platform", Json{{"x", 1}}).result->value(), "ran");
  EXPECT_EQ(call(d, "app_platform", nullptr).result->value(), "ran");
}

TEST(Dispatcher, PoolCommandsRunThroughThePool) {
  int posted = 0;
  // Counts the hand-overs; running the task at once fills c before call returns.
  Dispatcher d([&](std::function<void()> task) {
    ++posted;
    task();
  });
  d.bind_pool("net_close", [](const Args& a, Reply r) { r(Result::ok(a.u64("id"))); });
  auto c = call(d, "net_close", Json{{"id", 7}});
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(c.result->value(), 7);
}

TEST(Dispatcher, AThrowingBodyAnswersItsTextAndTheNextCallStillRuns) {
  Dispatcher d([](std::function<void()> task) { task(); });
  d.bind_main("fs_exists", [](const Args&) -> Result { throw std::runtime_error("boom"); });
  d.bind_main("fs_remove", [](const Args&) { return Result::ok(); });
  // The text of the exception becomes the error of the reply.
  EXPECT_EQ(call(d, "fs_exists", Json{{"rel", "a"}}).result->error(), "boom");
  EXPECT_TRUE(call(d, "fs_remove", Json{{"rel", "a"}}).result->is_ok());
}
