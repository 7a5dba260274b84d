// Manifests of any shape, and error envelopes, through the view of a service.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/k8s_service_driver/k8s_service_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Only a crash or a sanitizer report counts here: results are dropped.
  (void)k8s_service_driver::buildServiceView(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
