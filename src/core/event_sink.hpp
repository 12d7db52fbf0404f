// Where native events leave for the page. The shell delivers them in emission order; tests
// observe them directly.
#pragma once

#include <string>

#include "core/result.hpp"

namespace tolva {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Safe to call from any thread.
  virtual void emit(const std::string& event, const Json& payload) = 0;
};

}  // namespace tolva
