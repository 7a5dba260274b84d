// Character references on any bytes: text without "&" comes back unchanged,
// and valid UTF-8 stays valid UTF-8 whatever the references decode to.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/html_driver/char_refs.h"
#include "util/fuzz_check.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  const std::string decoded = html_driver::DecodeCharRefs(s);
  if (s.find('&') == std::string_view::npos) FUZZ_CHECK(decoded == s);
  if (util::ValidUtf8(s)) FUZZ_CHECK(util::ValidUtf8(decoded));
  return 0;
}
