/*
 * Emits events from several threads before the GLib main loop runs, then checks that the loop's
 * thread delivers them all, in order for each emitting thread, with a targeted event last.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "shell/gtk_event_sink.hpp"

namespace tolva {
namespace {

TEST(GtkEventSink, DeliversOnTheMainLoopInEmissionOrderFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const auto main_thread = std::this_thread::get_id();
  std::vector<GtkEventSink::Event> got;
  bool off_main = false;
  GtkEventSink sink([&](const std::deque<GtkEventSink::Event>& batch) {
    // Accumulates over batches, so a single delivery on another thread is remembered.
    off_main |= std::this_thread::get_id() != main_thread;
    got.insert(got.end(), batch.begin(), batch.end());
    // Counts the final event too: 4 × 500 + 1 = 2001.
    if (got.size() == kThreads * kEach + 1) g_main_loop_quit(loop);
  });

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&sink, t] {
      for (int i = 0; i < kEach; ++i) sink.emit("net-data", Json{{"t", t}, {"i", i}});
    });
  }
  for (auto& th : threads) th.join();
  sink.emit_to("main", "close-requested", nullptr);
  // The loop starts only now, so the sink has to keep everything emitted so far until it runs.
  g_main_loop_run(loop);
  g_main_loop_unref(loop);

  EXPECT_FALSE(off_main);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kEach + 1));
  std::map<int, int> next;  // per thread, the index expected next
  for (std::size_t k = 0; k + 1 < got.size(); ++k) {
    const int t = got[k].payload["t"];
    // A missing entry in next starts at 0, so each thread must count 0, 1, 2 and so on; how the
    // threads interleave is left open.
    EXPECT_EQ(got[k].payload["i"].get<int>(), next[t]++) << "thread " << t;
    EXPECT_FALSE(got[k].target.has_value());
  }
  // Emitted after every thread was done, so it comes last.
  EXPECT_EQ(got.back().name, "close-requested");
  EXPECT_EQ(got.back().target, "main");
}

}  // namespace
}  // namespace tolva
