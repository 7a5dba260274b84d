// The Authorization and Cookie headers of any client reach the token check.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/http/token_guard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t cut = in.find('\n');
  host::HttpRequest req;
  req.authorization = std::string(in.substr(0, cut));
  if (cut != std::string_view::npos) req.cookie = std::string(in.substr(cut + 1));
  (void)host::carriesToken(req, "0123456789abcdef", "quorvane-token-8080");
  return 0;
}
