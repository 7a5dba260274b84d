// Fuzzes the parsing of the porcelain records of git status.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/git_driver/worktree_views.h"

namespace {
// A repository that does not exist: no path of the input reaches a real file.
const git_driver::gitConfig kCfg{"/nonexistent-fuzz-repository", "git", 3, 1 << 20};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr std::string_view kViews[] = {"uncommitted", "staged", "unstaged", "untracked", "conflicted"};
  if (size == 0) return 0;
  const size_t view = data[0] % 5;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)git_driver::parseWorkingTreeState(kCfg, kViews[view], text);
  return 0;
}
