#include "shell/gtk_event_sink.hpp"

#include "core/main_thread.hpp"

namespace tolva {

void GtkEventSink::emit(const std::string& event, const Json& payload) {
  push({std::nullopt, event, payload});
}

void GtkEventSink::emit_to(const std::string& label, const std::string& event,
                           const Json& payload) {
  push({label, event, payload});
}

void GtkEventSink::push(Event e) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(e));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  // One drain at a time takes everything queued so far, so order holds across threads.
  if (schedule) post_to_main([this] { drain(); });
}

void GtkEventSink::drain() {
  std::deque<Event> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    scheduled_ = false;
  }
  deliver_(batch);
}

}  // namespace tolva
