/*
 * Checks with a table of labels which windows window_ops_granted lets through.
 */
#include "shell/windows.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tolva {
namespace {

TEST(Windows, GrantsWindowOperationsToMainAndNotificationWindowsOnly) {
  // The refused labels are near misses: another case, an added suffix or prefix, a missing number,
  // and no label.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"main", true},   {"notify-1", true}, {"notify-42", true},  {"Main", false},
      {"main2", false}, {"notify", false},  {"xnotify-1", false}, {"", false},
  };
  for (const auto& [label, want] : cases) EXPECT_EQ(window_ops_granted(label), want) << label;
}

}  // namespace
}  // namespace tolva
