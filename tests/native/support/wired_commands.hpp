// Every command of the program on one dispatcher, wired by app::register_commands as the shell
// wires them: main-thread commands run at once on the calling thread, the connection commands on
// a small worker pool whose events go nowhere. Tests hand in their own app operations and, where
// nothing of the desktop may be touched, fake files services.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "app/register_commands.hpp"

namespace tolva::testing {

class NullSink : public EventSink {
 public:
  void emit(const std::string&, const Json&) override {}
};

// App operations that do nothing, for tests that do not look at them.
inline AppOps idle_app_ops() {
  return AppOps{[] {}, [] {}, [] {}, nullptr};
}

class WiredCommands {
 public:
  explicit WiredCommands(AppOps ops = idle_app_ops(),
                         std::optional<files::Services> services = std::nullopt) {
    app::register_commands(dispatcher_, {.app = std::move(ops),
                                         .pool = pool_,
                                         .conns = conns_,
                                         .sink = sink_,
                                         .files_services = std::move(services)});
  }

  // The command's answer; main-thread commands answer before this returns.
  std::optional<Result> call(std::string_view name, const Json& args = Json::object()) {
    std::optional<Result> out;
    dispatcher_.invoke(name, args, [&](Result r) { out = std::move(r); });
    return out;
  }

  Dispatcher& dispatcher() { return dispatcher_; }

 private:
  NullSink sink_;  // outlives the pool
  net::Conns conns_;
  net::WorkerPool pool_{1};
  Dispatcher dispatcher_{[this](std::function<void()> task) { pool_.post(std::move(task)); }};
};

}  // namespace tolva::testing
