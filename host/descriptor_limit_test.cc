/*
 * Checks both sides of the descriptor-limit hand-over, each case inside a gtest death-test child,
 * so that changes to the limit or the environment never reach the test process. A child reports
 * only through its exit code, with 0 meaning both the soft limit and the variable ended as
 * expected.
 */
#include "host/descriptor_limit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace host {
namespace {

// A failed getrlimit leaves the returned limit zero-filled.
rlimit current() {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  return lim;
}

// Each case runs in a child process of its own, since limits and the
// environment are the whole process's.
[[noreturn]] void restoreAndReport(const char* recorded, rlim_t wantSoft) {
  if (recorded != nullptr) ::setenv(std::string(kOriginalDescriptorLimitVar).c_str(), recorded, 1);
  restoreOriginalDescriptorLimit();
  // The variable must be gone after the restore, whether or not its value could be used.
  const bool dropped = ::getenv(std::string(kOriginalDescriptorLimitVar).c_str()) == nullptr;
  std::_Exit(current().rlim_cur == wantSoft && dropped ? 0 : 1);
}

TEST(DescriptorLimitDeathTest, ADriverRestoresTheRecordedLimitAndDropsIt) {
  const rlimit start = current();
  // Lowering by 7 needs room, so a soft limit under 64 skips the test.
  if (start.rlim_cur < 64) GTEST_SKIP() << "soft limit too low to lower";
  const std::string lower = std::to_string(start.rlim_cur - 7);
  EXPECT_EXIT(restoreAndReport(lower.c_str(), start.rlim_cur - 7), ::testing::ExitedWithCode(0),
              "");
  // Nothing recorded (a driver not started by a host), or nothing usable: unchanged.
  EXPECT_EXIT(restoreAndReport(nullptr, start.rlim_cur), ::testing::ExitedWithCode(0), "");
  // "many" does not parse, so the soft limit stays as inherited.
  EXPECT_EXIT(restoreAndReport("many", start.rlim_cur), ::testing::ExitedWithCode(0), "");
  // Never above the hard limit.
  if (start.rlim_max != RLIM_INFINITY) {
    // With a finite hard limit, "unlimited" is clamped to that hard limit.
    EXPECT_EXIT(restoreAndReport("unlimited", start.rlim_max), ::testing::ExitedWithCode(0), "");
  }
}

[[noreturn]] void recordRaiseAndReport() {
  const rlimit start = current();
  recordOriginalDescriptorLimit();
  const char* recorded = ::getenv(std::string(kOriginalDescriptorLimitVar).c_str());
  // The recorded text must be the decimal soft limit from before the raise, for example "256".
  if (recorded == nullptr || std::string(recorded) != std::to_string(start.rlim_cur)) std::_Exit(1);
  auto raised = raiseDescriptorLimit();
  std::_Exit(raised.ok() && *raised == start.rlim_max && current().rlim_cur == start.rlim_max ? 0
                                                                                              : 2);
}

TEST(DescriptorLimitDeathTest, TheHostRecordsItsLimitThenRaisesItToTheHardOne) {
  const rlimit start = current();
  if (start.rlim_max == RLIM_INFINITY) GTEST_SKIP() << "no hard limit to raise to";
  rlimit lowered = start;
  // The soft limit is first lowered, to 256 where the hard limit allows, so that the raise has
  // something to do.
  lowered.rlim_cur = std::min<rlim_t>(start.rlim_max, 256);
  EXPECT_EXIT(
      {
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        recordRaiseAndReport();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace host
