// The window operations of the page API ({"op":"window","name":…}) and its monitor queries
// ({"op":"monitor","which":…}), each a row of a table: its name and its handler. Only windows
// that window_ops_granted names reach them; the page bridge checks that before.
#pragma once

#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/windows.hpp"

namespace tolva {

struct WindowOp {
  std::string_view name;
  Result (*run)(ShellWindow& w, const Json& args);
};

// Every window operation, in the order the page API lists them.
const std::vector<WindowOp>& window_op_table();

// Runs the operation `name` on `w`; "unknown window operation <name>" for any other name.
Result run_window_op(ShellWindow& w, std::string_view name, const Json& args);

// The monitor `which` ("primary", "current", "all") as the page API describes monitors;
// "unknown monitor query <which>" for any other.
Result query_monitors(ShellWindow& w, std::string_view which);

}  // namespace tolva
