// The registry's lock serves waiters in arrival order and hands over only on release.
#include "net/fair_lock.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "net/conns.hpp"
#include "net/worker_pool.hpp"

namespace tolva::net {
namespace {

// Checks that FairLock serves its queue first come, first served, and that copies of Conns draw
// ids from one counter. The lock passes a Hold to a callback run on the pool, and ownership lasts
// as long as that Hold is kept.
TEST(FairLock, WaitersGetTheLockInArrivalOrderOneAtATime) {
  WorkerPool pool(4);
  FairLock lock;
  std::promise<FairLock::Hold> first;
  lock.lock(pool.executor(), [&first](FairLock::Hold h) { first.set_value(std::move(h)); });
  // Moving the Hold out of its callback keeps the lock taken, so all twenty waiters queue up
  // behind it.
  FairLock::Hold held = first.get_future().get();

  std::mutex m;
  std::vector<int> order;
  int inside = 0;
  int most_inside = 0;
  std::promise<void> all_done;
  constexpr int kWaiters = 20;
  for (int i = 0; i < kWaiters; ++i) {
    lock.lock(pool.executor(), [&, i](FairLock::Hold h) {
      {
        std::lock_guard g(m);
        // The mutex is dropped between entering and leaving, so a second holder running at once
        // could raise the count to 2.
        most_inside = std::max(most_inside, ++inside);
        order.push_back(i);
      }
      {
        std::lock_guard g(m);
        --inside;
        if (static_cast<int>(order.size()) == kWaiters) all_done.set_value();
      }
      h.release();
    });
  }
  {
    std::lock_guard g(m);
    EXPECT_TRUE(order.empty());  // nobody passes while the first holds it
  }
  held.release();
  all_done.get_future().get();
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(most_inside, 1);
}

TEST(Conns, IdsStartAtOneAndAreSharedByCopies) {
  Conns conns;
  Conns copy = conns;
  EXPECT_EQ(conns.take_id(), 1u);
  EXPECT_EQ(copy.take_id(), 2u);
  EXPECT_EQ(conns.take_id(), 3u);
}

}  // namespace
}  // namespace tolva::net
