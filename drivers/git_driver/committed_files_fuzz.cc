// Fuzzes the parsing of the tree listing of git ls-tree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/git_driver/fuzz_config.h"
#include "drivers/git_driver/history_views.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Only a crash or a sanitizer report counts here: results are dropped.
  (void)git_driver::parseCommittedFiles(git_driver::kFuzzConfig, text);
  return 0;
}
