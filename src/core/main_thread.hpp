// Hands work from any thread to the GTK main thread, in the order it was posted.
#pragma once

#include <functional>

namespace tolva {

void post_to_main(std::function<void()> task);

}  // namespace tolva
