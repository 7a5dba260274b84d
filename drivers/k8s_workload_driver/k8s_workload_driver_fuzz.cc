// Manifests of any shape, and error envelopes, through the view of a workload.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/k8s_workload_driver/k8s_workload_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Only a crash or a sanitizer report counts here: results are dropped.
  (void)k8s_workload_driver::buildWorkloadView(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
