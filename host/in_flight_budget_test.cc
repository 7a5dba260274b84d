#include "host/in_flight_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace host {
namespace {

using namespace std::chrono_literals;

// Whether `f` is still waiting after a while; a waiter that should be let in
// is given far longer before the test gives up on it.
template <class T>
bool StillWaiting(std::future<T>& f) {
  return f.wait_for(100ms) == std::future_status::timeout;
}

TEST(InFlightBudget, RequestsWaitInTurnForRoomAndGrowWithoutWaiting) {
  InFlightBudget budget(100);
  InFlightBudget::Hold a = budget.admit(60);
  auto b = std::async(std::launch::async, [&] { return budget.admit(50); });
  EXPECT_TRUE(StillWaiting(b));
  // A later small request does not pass the one waiting before it.
  std::atomic<bool> cSent{false};
  auto c = std::async(std::launch::async, [&] {
    cSent = true;
    return budget.admit(10);
  });
  while (!cSent) std::this_thread::yield();
  EXPECT_TRUE(StillWaiting(c));
  a.growTo(90);  // counted at once, however full
  EXPECT_EQ(budget.held(), 90);
  a = InFlightBudget::Hold();
  InFlightBudget::Hold bh = b.get();
  InFlightBudget::Hold ch = c.get();
  EXPECT_EQ(budget.held(), 60);
  bh.growTo(200);
  EXPECT_EQ(budget.held(), 210);
  bh.growTo(20);  // never shrinks
  EXPECT_EQ(bh.bytes(), 200);
}

// A hold neither queues behind a waiting admission nor waits for room; the
// admissions after it wait for it.
TEST(InFlightBudget, AHoldTakesRoomAtOnceAndLaterAdmissionsWaitForIt) {
  InFlightBudget budget(100);
  InFlightBudget::Hold a = budget.admit(90);
  auto waiting = std::async(std::launch::async, [&] { return budget.admit(50); });
  EXPECT_TRUE(StillWaiting(waiting));
  InFlightBudget::Hold h = budget.hold(30);
  EXPECT_EQ(budget.held(), 120);
  a = InFlightBudget::Hold();
  InFlightBudget::Hold w = waiting.get();  // 30 + 50 fit
  auto later = std::async(std::launch::async, [&] { return budget.admit(30); });
  EXPECT_TRUE(StillWaiting(later));  // 30 + 50 + 30 do not
  h = InFlightBudget::Hold();
  EXPECT_EQ(later.get().bytes(), 30);
}

TEST(InFlightBudget, AnEstimateAboveTheLimitRunsAlone) {
  InFlightBudget budget(100);
  InFlightBudget::Hold small = budget.admit(1);
  auto big = std::async(std::launch::async, [&] { return budget.admit(1000); });
  EXPECT_TRUE(StillWaiting(big));
  small = InFlightBudget::Hold();
  EXPECT_EQ(big.get().bytes(), 100);
  EXPECT_EQ(budget.held(), 0);
}

TEST(InFlightBudget, DefaultIsAtMostOneGiB) {
  EXPECT_GT(DefaultInFlightBudget(), 0);
  EXPECT_LE(DefaultInFlightBudget(), int64_t{1} << 30);
}

}  // namespace
}  // namespace host
