// Native events on their way to the pages: queued from any thread, delivered on the main thread
// to every window (or to one named window) in the order they were emitted.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/event_sink.hpp"

namespace tolva {

class GtkEventSink final : public EventSink {
 public:
  struct Event {
    std::optional<std::string> target;  // a window label; none for every window
    std::string name;
    Json payload;
  };
  // Called on the main thread with the events of one drain, oldest first.
  using Deliver = std::function<void(const std::deque<Event>&)>;

  explicit GtkEventSink(Deliver deliver) : deliver_(std::move(deliver)) {}

  void emit(const std::string& event, const Json& payload) override;
  void emit_to(const std::string& label, const std::string& event, const Json& payload);

 private:
  void push(Event e);
  void drain();

  Deliver deliver_;
  std::mutex mutex_;
  std::deque<Event> queue_;
  bool scheduled_ = false;
};

}  // namespace tolva
