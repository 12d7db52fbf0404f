// The one wiring binds every command of the table, whichever area it belongs to.
#include "app/register_commands.hpp"

#include <gtest/gtest.h>

#include "support/answered.hpp"
#include "support/temp_home.hpp"
#include "support/wired_commands.hpp"

namespace tolva::testing {
namespace {

TEST(Registration, BindsEveryCommandOfTheTable) {
  TempHome env;
  WiredCommands commands;
  int bound = 0;
  for (const auto& spec : command_table()) {
    const std::string name(spec.name);
    // An empty object: refused by argument decoding, or a harmless answer.
    const bool handled = reached_a_command(name, commands.call(name));
    EXPECT_TRUE(handled) << name;
    bound += handled;
  }
  EXPECT_EQ(bound, 30);
}

}  // namespace
}  // namespace tolva::testing
