#include "bounded_map.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tolva::devserver;

namespace {
// An entry that limits something (a block in force) is busy; any other is idle.
struct Entry {
  bool busy = false;
};
const auto idle = [](const Entry& e) { return !e.busy; };
}  // namespace

TEST(BoundedMap, NeverHoldsMoreThanItsCapacity) {
  BoundedMap<Entry> map(3);
  for (int i = 0; i < 100; ++i) map.get("k" + std::to_string(i), idle);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_NE(map.find("k99"), nullptr);
  EXPECT_EQ(map.find("k0"), nullptr);
}

TEST(BoundedMap, ANewKeyEvictsAnIdleEntryBeforeABusyOne) {
  BoundedMap<Entry> map(3);
  map.get("blocked", idle).busy = true;  // the oldest, but in force
  for (int i = 0; i < 1000; ++i) map.get("spray" + std::to_string(i), idle);
  ASSERT_NE(map.find("blocked"), nullptr);
  EXPECT_TRUE(map.find("blocked")->busy);
  EXPECT_EQ(map.size(), 3u);
}

TEST(BoundedMap, WhenEveryEntryIsBusyTheLeastRecentlyUsedGoes) {
  BoundedMap<Entry> map(3);
  for (const char* k : {"a", "b", "c"}) map.get(k, idle).busy = true;
  map.find("a");  // used again: "b" is now the least recent
  map.get("d", idle);
  EXPECT_EQ(map.find("b"), nullptr);
  for (const char* k : {"a", "c", "d"}) EXPECT_NE(map.find(k), nullptr) << k;
}

TEST(BoundedMap, GetKeepsTheValueOfAKnownKeyAndEraseForgetsIt) {
  BoundedMap<Entry> map(2);
  map.get("a", idle).busy = true;
  EXPECT_TRUE(map.get("a", idle).busy);
  map.erase("a");
  map.erase("missing");
  EXPECT_EQ(map.find("a"), nullptr);
  EXPECT_FALSE(map.get("a", idle).busy);
}
