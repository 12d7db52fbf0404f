/*
 * Tables of addresses pin down two decisions: where a page may navigate and which window may use
 * the camera. Both compare the address with the app's origin and refuse a null one.
 */
#include <gtest/gtest.h>

#include "shell/page_bridge.hpp"

namespace tolva {
namespace {

constexpr const char* kOrigin = "tolva://localhost";

TEST(PagePolicy, NavigatesOnlyInsideTheOriginAndNeverToANewWindow) {
  struct Case {
    bool new_window;
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {false, "tolva://localhost/index.html", true},
      {false, "tolva://localhost/", true},
      {false, "about:blank", true},
      {true, "tolva://localhost/index.html", false},
      {true, "https://example.com/", false},
      {false, "https://example.com/", false},
      {false, "tolva://localhost.evil/index.html", false},
      {false, "tolva://localhost", false},
      {false, "javascript:alert(1)", false},
      {false, nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_policy::may_navigate(c.new_window, c.uri, kOrigin), c.allowed)
        << (c.uri ? c.uri : "(null)") << " new window " << c.new_window;
  }
}

// Label and address must both fit. Unlike navigation, about:blank is refused here.
TEST(PagePolicy, GivesTheCameraToTheMainWindowOnTheOriginAlone) {
  struct Case {
    const char* label;
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "tolva://localhost/index.html", true},
      {"notify-1", "tolva://localhost/notify.html", false},
      {"other", "tolva://localhost/index.html", false},
      {"main", "https://example.com/", false},
      {"main", "tolva://localhost.evil/", false},
      {"main", "about:blank", false},
      {"main", nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_policy::may_capture(c.label, c.uri, kOrigin), c.allowed)
        << c.label << " " << (c.uri ? c.uri : "(null)");
  }
  // Every string starts with the empty string, so an empty origin must not be treated as a prefix
  // that matches.
  EXPECT_FALSE(page_policy::may_capture("main", "tolva://localhost/index.html", ""));
}

}  // namespace
}  // namespace tolva
