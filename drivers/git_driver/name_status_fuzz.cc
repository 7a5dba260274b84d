// Fuzzes the parsing of the changed files of git diff-tree (raw records).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/git_driver/fuzz_config.h"
#include "drivers/git_driver/history_views.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Only a crash or a sanitizer report counts here: results are dropped.
  (void)git_driver::resourcesForNameStatus(git_driver::kFuzzConfig, text, "revision",
                                           git_driver::kFuzzCommitId);
  return 0;
}
