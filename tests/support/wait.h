// Waiting in tests for something to happen instead of sleeping for a guess at
// how long it takes: on a loaded machine such a test takes longer, but checks
// the same thing and does not fail for the wait.
#ifndef QUORVANE_TESTS_SUPPORT_WAIT_H_
#define QUORVANE_TESTS_SUPPORT_WAIT_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

namespace itest {

// Long enough that only a test that is failing reaches it, whatever the load.
inline constexpr std::chrono::seconds kEventDeadline{30};

// Checks `done` until it holds; fails once `deadline` has passed, saying that
// `what` did not happen. Use as ASSERT_TRUE(WaitUntil(...)).
template <typename Predicate>
::testing::AssertionResult WaitUntil(Predicate done, std::chrono::milliseconds deadline,
                                     std::string_view what) {
  const auto start = std::chrono::steady_clock::now();
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (done()) return ::testing::AssertionSuccess();
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= deadline) {
      return ::testing::AssertionFailure()
             << "waited " << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
             << " ms for " << what << ", in vain";
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace itest

#endif  // QUORVANE_TESTS_SUPPORT_WAIT_H_
