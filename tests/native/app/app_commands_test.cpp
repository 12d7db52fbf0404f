/*
 * Checks how the device name is chosen and cut, how environment variables are read, and what the
 * application commands answer. lookup turns a map into an EnvLookup, so the name cases never touch
 * the real environment, and call turns the dispatcher's callback into a returned Result. The
 * dispatchers here run each task at once, so answers and counters can be read straight after a
 * call.
 */
#include "app/app_commands.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tolva {
namespace {

using Env = std::map<std::string, std::string>;

EnvLookup lookup(const Env& env) {
  // Captures the map by copy, so the lookup stays valid after the caller's map is gone.
  return [env](const char* name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DeviceName, TakesComputerNameThenHostNameThenTheSystemName) {
  const std::string sixty_one_cyrillic = [] {
    std::string s;
    for (int i = 0; i < 61; ++i) s += "ж";
    return s;
  }();
  struct Case {
    Env env;
    std::string host;
    std::string want;
  };
  // The limit is 60 Unicode scalars, not bytes: 61 Cyrillic letters (122 bytes) are cut to 120
  // bytes, and 59 letters with two emoji keep the first emoji whole.
  const std::vector<Case> cases = {
      {{{"COMPUTERNAME", "desk"}, {"HOSTNAME", "box"}}, "sys", "desk"},
      {{{"COMPUTERNAME", ""}, {"HOSTNAME", "box"}}, "sys", ""},  // set but empty still counts
      {{{"HOSTNAME", "box"}}, "sys", "box"},
      {{}, "sys", "sys"},
      {{}, "", ""},
      {{{"HOSTNAME", std::string(70, 'a')}}, "sys", std::string(60, 'a')},
      {{{"HOSTNAME", sixty_one_cyrillic}},
       "",
       sixty_one_cyrillic.substr(0, 120)},  // 60 scalars, 2 bytes each
      {{{"HOSTNAME", std::string(59, 'a') + "😀😀"}}, "", std::string(59, 'a') + "😀"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device_name(lookup(c.env), c.host), c.want) << c.want;
  }
}

TEST(DeviceName, ProcessEnvRejectsInvalidUtf8) {
  // The byte 0xff never occurs in UTF-8, so the whole value reads as unset; the valid "ab" before
  // it is not kept.
  setenv("TOLVA_TEST_BAD_UTF8", "ab\xff", 1);
  setenv("TOLVA_TEST_GOOD_UTF8", "жук", 1);
  EXPECT_EQ(process_env("TOLVA_TEST_BAD_UTF8"), std::nullopt);
  EXPECT_EQ(process_env("TOLVA_TEST_GOOD_UTF8"), "жук");
  EXPECT_EQ(process_env("TOLVA_TEST_UNSET_VARIABLE"), std::nullopt);
}

struct Calls {
  int quit = 0, hide = 0, show = 0;
};

Result call(Dispatcher& d, const std::string& name, const Json& args = Json::object()) {
  std::optional<Result> out;
  // The callback writes to a local by reference, so the answer has to come before invoke returns;
  // if none does, the caller gets the "no answer" error.
  d.invoke(name, args, [&](Result r) { out = std::move(r); });
  return out.value_or(Result::err("no answer"));
}

TEST(AppCommands, AnswerTheirValuesAndReachTheirOperations) {
  Calls calls;
  Dispatcher d([](auto task) { task(); });
  register_app_commands(
      d, AppOps{[&] { ++calls.quit; }, [&] { ++calls.hide; }, [&] { ++calls.show; }, nullptr});

  EXPECT_EQ(call(d, "app_platform").value(), "linux");
  const Json device = call(d, "app_device").value();
  EXPECT_EQ(device["os"], "Linux");
  EXPECT_TRUE(device["name"].is_string());
  // The fourth operation was given as nullptr above, and the command then answers null.
  EXPECT_EQ(call(d, "app_selftest").value(), nullptr);

  for (const char* name : {"app_quit", "app_hide", "app_show"}) {
    // Commands without arguments ignore whatever object they are given.
    const Result r = call(d, name, Json{{"extra", 1}});
    EXPECT_TRUE(r.is_ok());
    EXPECT_EQ(r.value(), nullptr);
  }
  EXPECT_EQ(calls.quit, 1);
  EXPECT_EQ(calls.hide, 1);
  EXPECT_EQ(calls.show, 1);
}

TEST(AppCommands, SelftestGivesAPlanOnlyWhenOneIsSupplied) {
  Dispatcher d([](auto task) { task(); });
  AppOps ops{[] {}, [] {}, [] {}, [] { return std::optional<std::string>("plan"); }};
  register_app_commands(d, ops);
  EXPECT_EQ(call(d, "app_selftest").value(), "plan");
}

}  // namespace
}  // namespace tolva
