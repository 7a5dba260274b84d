// kubectl's "-o name" output as the listers read it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/kubernetes_driver/levels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first byte picks a limit from 1 to 8; for example 0x0b gives 1 + 11 % 8 = 4. An empty
  // input uses 1.
  const int64_t limit = size == 0 ? 1 : 1 + data[0] % 8;
  auto out = kubernetes_driver::outputLines(text, limit);
  // No more than limit lines may come back, and total must count at least the lines returned.
  if (static_cast<int64_t>(out.lines.size()) > limit ||
      out.total < static_cast<int64_t>(out.lines.size())) {
    __builtin_trap();
  }
  for (const std::string& line : out.lines) {
    // An empty line must never reach the name and kind helpers.
    if (line.empty()) __builtin_trap();
    (void)kubernetes_driver::nameAfterSlash(line);
    (void)kubernetes_driver::kindForObjectType(line);
  }
  return 0;
}
