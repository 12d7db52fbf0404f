#include "core/main_thread.hpp"

#include <glib.h>

#include <memory>

namespace tolva {

void post_to_main(std::function<void()> task) {
  using Task = std::function<void()>;
  auto owned = std::make_unique<Task>(std::move(task));
  // Always queued, never run on the calling thread (g_main_context_invoke would run it at once
  // when no loop owns the context yet). Sources of one priority run in the order attached.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned.release(),
      [](gpointer data) { std::unique_ptr<Task>(static_cast<Task*>(data)).reset(); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace tolva
