#include "main_thread.hpp"

#include <glib.h>

#include <memory>

namespace tolva {

void post_to_main(std::function<void()> task) {
  using Task = std::function<void()>;
  auto owned = std::make_unique<Task>(std::move(task));
  // Sources of one priority run in the order they were attached, which keeps posting order.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned.release(), [](gpointer data) { std::unique_ptr<Task>(static_cast<Task*>(data)).reset(); });
}

}  // namespace tolva
