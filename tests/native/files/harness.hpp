// The program's commands, wired as the shell wires them, with recording fakes in place of the
// browser, the file manager and the installer hand-over.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/answered.hpp"
#include "support/publisher.hpp"
#include "support/temp_home.hpp"
#include "support/wired_commands.hpp"

namespace tolva::testing {

// One recorded installer call, with the fields in the order in which the fake receives its
// arguments.
struct HandOver {
  std::string installer;
  std::vector<std::string> args;
  std::string program;
};

class FilesTest : public ::testing::Test {
 protected:
  // The fakes capture this and read the fields when they are called, not when they are built. A
  // test can therefore change an answer or an error between two commands.
  FilesTest() : wired_(app_ops(), fake_services()) {}

  AppOps app_ops() {
    AppOps ops = idle_app_ops();
    ops.quit = [this] { ++exits_requested; };
    return ops;
  }

  files::Services fake_services() {
    files::Services s;
    // The call is recorded before the error is considered, so a test can inspect the arguments of
    // a failed start as well.
    s.spawn = [this](const std::vector<std::string>& argv) -> Expected<> {
      spawned.push_back(argv);
      if (!spawn_error.empty()) return fail(spawn_error);
      return {};
    };
    s.show_item = [this](const std::string& path) {
      shown.push_back(path);
      return file_manager_answers;
    };
    // A non-empty error text takes precedence over the path.
    s.program_path = [this]() -> Expected<std::string> {
      if (!program_error.empty()) return fail(program_error);
      return program;
    };
    s.hand_over = [this](const std::string& installer, const std::vector<std::string>& args,
                         const std::string& prog) -> Expected<> {
      handed_over.push_back({installer, args, prog});
      if (!hand_over_error.empty()) return fail(hand_over_error);
      return {};
    };
    s.update_key = TestPublisher::instance().key();
    return s;
  }

  // An unanswered name is reported as a failure and turned into an error result, so the helpers
  // below have something to work with.
  Result call(std::string_view name, const Json& args = Json::object()) {
    std::optional<Result> out = wired_.call(name, args);
    EXPECT_TRUE(reached_a_command(name, out)) << name;
    return out ? std::move(*out) : Result::err("<no answer>");
  }
  Json ok(std::string_view name, const Json& args = Json::object()) {
    auto r = call(name, args);
    EXPECT_TRUE(r.is_ok()) << name << " " << args.dump() << ": " << r.error();
    return r.value();
  }
  // The counterpart of ok: an unexpected success fails the test and prints the answer that was
  // given.
  std::string err(std::string_view name, const Json& args = Json::object()) {
    auto r = call(name, args);
    EXPECT_FALSE(r.is_ok()) << name << " " << args.dump() << " answered " << r.value().dump();
    return r.error();
  }

  // Declared ahead of wired_, so the temporary home exists before the commands are wired.
  TempHome env;
  std::vector<std::vector<std::string>> spawned;
  std::string spawn_error;
  std::vector<std::string> shown;
  bool file_manager_answers = false;
  std::string program = "/opt/tolva/tolva";
  std::string program_error;
  std::vector<HandOver> handed_over;
  std::string hand_over_error;
  int exits_requested = 0;

 private:
  // Has to stay the last member. It is then built after the fields its callbacks use and destroyed
  // before them.
  WiredCommands wired_;
};

}  // namespace tolva::testing
