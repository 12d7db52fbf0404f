// The one wiring of the program's commands: binds every command of src/files, src/net and
// src/app on one dispatcher. The shell, the development endpoint and the native test harnesses
// all call it; a harness may hand in fake services.
#pragma once

#include <optional>

#include "app/app_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/event_sink.hpp"
#include "files/services.hpp"
#include "net/conns.hpp"
#include "net/resolver.hpp"
#include "net/worker_pool.hpp"

namespace tolva::app {

struct CommandDeps {
  // What the app commands act on. `quit` is also how upd_run ends the program for the installer.
  AppOps app;
  // The connection commands run on `pool` and share `conns`; their read loops emit into `sink`.
  // All three must outlive every call, and the sink must outlive the pool.
  net::WorkerPool& pool;
  net::Conns& conns;
  EventSink& sink;
  // The outside services of the files commands: the system's when none are given. Their
  // `request_exit` is always `app.quit`.
  std::optional<files::Services> files_services = std::nullopt;
  // How host names are looked up: the system's resolver unless a test gives its own.
  net::Lookup lookup = net::system_lookup;
};

void register_commands(Dispatcher& d, const CommandDeps& deps);

}  // namespace tolva::app
