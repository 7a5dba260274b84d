// Config map and secret manifests through the strict reader and the base64 of
// their values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/k8s_configmap_driver/k8s_configmap_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  // Only a crash or a sanitizer report counts here: results are dropped.
  (void)k8s_configmap_driver::buildConfigView(doc);
  return 0;
}
