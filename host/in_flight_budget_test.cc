#include "host/in_flight_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "tests/support/wait.h"

namespace host {
namespace {

using namespace std::chrono_literals;

// Whether `f` is still waiting after a while; a waiter that should be let in
// is given far longer before the test gives up on it.
template <class T>
bool StillWaiting(std::future<T>& f) {
  return f.wait_for(100ms) == std::future_status::timeout;
}

// An admission on a thread of its own, known to have asked once it returns.
std::future<InFlightBudget::Hold> AdmitLater(InFlightBudget& budget, int64_t estimate) {
  std::atomic<bool> asked{false};
  auto f = std::async(std::launch::async, [&budget, &asked, estimate] {
    asked = true;
    return budget.admit(estimate);
  });
  while (!asked) std::this_thread::yield();
  return f;
}

// A budget of 800: a small lane of 100, and 700 taken in turn.
TEST(InFlightBudget, LargeLoadsTakeTheirTurnAndGrowWithoutWaiting) {
  InFlightBudget budget(800);
  ASSERT_EQ(budget.smallLane(), 100);
  InFlightBudget::Hold a = budget.admit(600);
  auto b = AdmitLater(budget, 500);
  EXPECT_TRUE(StillWaiting(b));
  // A later one that would fit beside `a` does not pass `b`.
  auto c = AdmitLater(budget, 150);
  EXPECT_TRUE(StillWaiting(c));
  a.growTo(900);  // counted at once, however full
  EXPECT_EQ(budget.held(), 900);
  a = InFlightBudget::Hold();
  InFlightBudget::Hold bh = b.get();
  EXPECT_EQ(c.get().bytes(), 150);  // then its turn, and 500 + 150 fit
  bh.growTo(2000);
  bh.growTo(20);  // never shrinks
  EXPECT_EQ(bh.bytes(), 2000);
}

TEST(InFlightBudget, SmallLoadsPassALargeOneThatWaitsAndRunBesideOneThatHoldsTheRest) {
  InFlightBudget budget(800);
  // Above the rest counts as all of it, and still leaves the small lane.
  InFlightBudget::Hold whole = budget.admit(5000);
  EXPECT_EQ(whole.bytes(), 700);
  auto large = AdmitLater(budget, 300);
  EXPECT_TRUE(StillWaiting(large));
  InFlightBudget::Hold s1 = budget.admit(60);
  InFlightBudget::Hold s2 = budget.admit(40);
  // The lane is full: the next small one waits for it, not for the large ones.
  auto s3 = AdmitLater(budget, 10);
  EXPECT_TRUE(StillWaiting(s3));
  s2 = InFlightBudget::Hold();
  EXPECT_EQ(s3.get().bytes(), 10);
  EXPECT_TRUE(StillWaiting(large));
  whole = InFlightBudget::Hold();
  EXPECT_EQ(large.get().bytes(), 300);
}

TEST(InFlightBudget, SmallLoadsThatKeepComingNeverPutOffALargeOne) {
  InFlightBudget budget(800);
  InFlightBudget::Hold first = budget.admit(700);
  auto second = AdmitLater(budget, 700);
  std::atomic<bool> stop{false};
  std::vector<std::thread> smalls;
  smalls.reserve(4);
  for (int i = 0; i < 4; ++i) {
    smalls.emplace_back([&] {
      while (!stop) InFlightBudget::Hold h = budget.admit(30);
    });
  }
  std::this_thread::sleep_for(50ms);
  first = InFlightBudget::Hold();
  EXPECT_EQ(second.wait_for(itest::kEventDeadline), std::future_status::ready);
  stop = true;
  for (auto& t : smalls) t.join();
  EXPECT_EQ(second.get().bytes(), 700);
}

TEST(InFlightBudget, AStartWaitsForNothingAndCountsWhatItGrowsTo) {
  InFlightBudget budget(800);
  InFlightBudget::Hold rest = budget.admit(700);
  InFlightBudget::Hold lane = budget.admit(100);
  auto waiting = AdmitLater(budget, 700);
  InFlightBudget::Hold root = budget.start();  // both full, one waiting: still at once
  root.growTo(50);
  EXPECT_EQ(budget.held(), 850);
  lane = InFlightBudget::Hold();
  // The lane has 50 left, held by the start.
  auto small = AdmitLater(budget, 60);
  EXPECT_TRUE(StillWaiting(small));
  root = InFlightBudget::Hold();
  InFlightBudget::Hold smallHeld = small.get();
  EXPECT_EQ(smallHeld.bytes(), 60);
  EXPECT_EQ(budget.held(), 760);
  rest = InFlightBudget::Hold();
  EXPECT_EQ(waiting.get().bytes(), 700);
}

TEST(InFlightBudget, DefaultIsAtMostOneGiB) {
  EXPECT_GT(DefaultInFlightBudget(), 0);
  EXPECT_LE(DefaultInFlightBudget(), int64_t{1} << 30);
}

}  // namespace
}  // namespace host
