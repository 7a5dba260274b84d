// Fuzzes the parsing of one commit's metadata record of git log -1.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/git_driver/fuzz_config.h"
#include "drivers/git_driver/history_views.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Only a crash or a sanitizer report counts here: results are dropped.
  (void)git_driver::parseCommitMetadata(git_driver::kFuzzConfig, git_driver::kFuzzCommitId, text);
  return 0;
}
