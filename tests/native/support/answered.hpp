// Whether a call reached a bound command: it was answered, and not with the dispatcher's
// refusal of an unknown name.
#pragma once

#include <optional>
#include <string_view>

#include "core/dispatcher.hpp"

namespace tolva::testing {

inline bool reached_a_command(std::string_view name, const std::optional<Result>& answer) {
  return answer && (answer->is_ok() || answer->error() != unknown_command_text(name));
}

}  // namespace tolva::testing
