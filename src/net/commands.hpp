// The connection commands net_connect, net_write and net_close, run on the worker pool; their
// read loops send "net-data" and "net-close" through the event sink.
#pragma once

#include "core/dispatcher.hpp"
#include "core/event_sink.hpp"
#include "net/conns.hpp"
#include "net/resolver.hpp"
#include "net/worker_pool.hpp"

namespace tolva::net {

// `pool`, `conns` and `sink` must outlive every call; the sink must outlive the pool. Host
// names are looked up with `lookup`.
void register_commands(Dispatcher& d, WorkerPool& pool, Conns& conns, EventSink& sink,
                       Lookup lookup = system_lookup);

}  // namespace tolva::net
