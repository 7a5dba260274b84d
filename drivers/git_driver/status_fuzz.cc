// Fuzzes the parsing of the porcelain records of git status.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/git_driver/fuzz_config.h"
#include "drivers/git_driver/worktree_views.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr std::string_view kViews[] = {"uncommitted", "staged", "unstaged", "untracked",
                                                "conflicted"};
  if (size == 0) return 0;
  const size_t view = data[0] % 5;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Only a crash or a sanitizer report counts here: results are dropped.
  (void)git_driver::parseWorkingTreeState(git_driver::kFuzzConfig, kViews[view], text);
  return 0;
}
