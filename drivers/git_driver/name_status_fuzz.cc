// Fuzzes the parsing of the changed files of git diff-tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/git_driver/history_views.h"

namespace {
// A repository that does not exist: no path of the input reaches a real file.
const git_driver::gitConfig kCfg{"/nonexistent-fuzz-repository", "git", 3, 1 << 20};
const std::string kId(40, 'a');
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)git_driver::resourcesForNameStatus(kCfg, text, "revision", kId);
  return 0;
}
