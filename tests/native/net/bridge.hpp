// A socket bridge as the shell assembles it (worker pool, registry, dispatcher and the one
// command wiring), with an event sink that records what the read loops send.
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/dispatcher.hpp"
#include "core/event_sink.hpp"
#include "net/conns.hpp"
#include "net/worker_pool.hpp"
#include "support/wired_commands.hpp"

namespace tolva::net::testing {

struct Event {
  std::string name;
  Json payload;
};

// Read loops on pool threads emit while the test thread waits and reads, so every access to
// events_ takes the mutex. Events are only appended, so their order is the order of arrival.
class RecordingSink : public EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard guard(mutex_);
    events_.push_back({event, payload});
    changed_.notify_all();
  }

  std::vector<Event> events() const {
    std::lock_guard guard(mutex_);
    return events_;
  }

  // Waits until `done(events)` holds; false after `limit`.
  template <class Pred>
  bool wait_for(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // The predicate runs with the mutex held and must use the list it is given: calling events()
    // or stream() from it would lock the same mutex again. Events that came before the wait count
    // too.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(events_); });
  }

  bool wait_for_close(std::uint64_t id) {
    return wait_for([id](const std::vector<Event>& evs) {
      for (const auto& e : evs) {
        // net-close carries the bare id as its payload, while net-data carries an object with id
        // and d.
        if (e.name == "net-close" && e.payload == Json(id)) return true;
      }
      return false;
    });
  }

  // Events of one connection: the decoded "net-data" chunks and how many "net-close" came.
  struct Stream {
    std::vector<Bytes> chunks;
    int closes = 0;
    bool data_after_close = false;
    Bytes joined() const {
      Bytes all;
      for (const auto& c : chunks) all.insert(all.end(), c.begin(), c.end());
      return all;
    }
  };
  Stream stream(std::uint64_t id) const {
    Stream s;
    for (const auto& e : events()) {
      if (e.name == "net-data" && e.payload.at("id") == Json(id)) {
        // Marks data that arrives after the close of the same connection.
        if (s.closes > 0) s.data_after_close = true;
        s.chunks.push_back(base64_decode(e.payload.at("d").get<std::string>()).bytes);
      } else if (e.name == "net-close" && e.payload == Json(id)) {
        ++s.closes;
      }
    }
    return s;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// Members are destroyed in reverse order: the dispatcher first, then the pool that its lambda
// posts to, then conns and the sink. The lambda holds this, so a Bridge must stay where it was
// built.
struct Bridge {
  RecordingSink sink;  // outlives the pool, whose read loops emit into it
  Conns conns;
  WorkerPool pool{4};
  Dispatcher dispatcher{[this](auto task) { pool.post(std::move(task)); }};

  Bridge() {
    app::register_commands(
        dispatcher,
        {.app = tolva::testing::idle_app_ops(), .pool = pool, .conns = conns, .sink = sink});
  }

  Result call(const std::string& name, const Json& args,
              std::chrono::seconds limit = std::chrono::seconds(60)) {
    // Shared with the callback, so an answer that comes after the limit still finds a promise to
    // set although call has returned.
    auto promise = std::make_shared<std::promise<Result>>();
    auto answer = promise->get_future();
    dispatcher.invoke(name, args, [promise](Result r) { promise->set_value(std::move(r)); });
    if (answer.wait_for(limit) != std::future_status::ready) return Result::err("no answer");
    return answer.get();
  }

  Result connect(const std::string& host, std::uint16_t port, bool tls) {
    return call("net_connect", {{"host", host}, {"port", port}, {"tls", tls}});
  }
  Result write(std::uint64_t id, const Bytes& bytes) {
    return call("net_write", {{"id", id}, {"d", base64_encode(bytes)}});
  }
  Result close(std::uint64_t id) { return call("net_close", {{"id", id}}); }
};

inline std::uint64_t id_of(const Result& r) { return r.value().at("id").get<std::uint64_t>(); }

inline Bytes pattern(std::size_t size, std::uint8_t seed = 0) {
  Bytes b(size);
  // The i / 251 term breaks the repeat every 256 bytes: with seed 0, byte 0 is 0 but byte 256 is
  // 1, so a lost or moved block shows.
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + seed + i / 251);
  return b;
}

inline Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace tolva::net::testing
