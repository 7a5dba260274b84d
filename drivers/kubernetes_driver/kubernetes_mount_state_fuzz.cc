// The mount state a row serves: every state that parses must encode and parse
// back to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/kubernetes_driver/mount_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto state = kubernetes_driver::parseMountState(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!state.ok()) return 0;
  auto bytes = kubernetes_driver::encodeMountState(*state);
  if (!bytes.ok()) __builtin_trap();
  auto again = kubernetes_driver::parseMountState(*bytes);
  if (!again.ok() || !(*again == *state)) __builtin_trap();
  return 0;
}
