// Fuzzes the parsing of a mount state or bare repository path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/git_driver/mount_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto s = git_driver::parseMountState(text);
  // What is accepted encodes and reads back as the same state, repository
  // bytes that are not UTF-8 included.
  if (s.ok()) {
    auto back = git_driver::parseMountState(git_driver::encodeMountState(*s));
    if (!back.ok() || back->Repository != s->Repository || back->View != s->View ||
        back->Revision != s->Revision) {
      __builtin_trap();
    }
  }
  return 0;
}
