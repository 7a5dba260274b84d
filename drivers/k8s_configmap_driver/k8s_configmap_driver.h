// Opens "k8s-configmap" rows, config maps and secrets alike: kind, type and
// immutability, then one row per stored entry serving its value (decoded from
// base64 where the manifest stores it so), and the whole manifest.
#ifndef QUORVANE_DRIVERS_K8S_CONFIGMAP_DRIVER_K8S_CONFIGMAP_DRIVER_H_
#define QUORVANE_DRIVERS_K8S_CONFIGMAP_DRIVER_K8S_CONFIGMAP_DRIVER_H_

#include <optional>
#include <string>
#include <string_view>

#include "drivers/driverlib/record_reader.h"
#include "drivers/driverlib/runtime.h"
#include "util/result.h"

namespace k8s_configmap_driver {

// Read strictly: a member of the wrong type fails the whole view.
struct ConfigManifest {
  std::string Kind;
  std::string Type;
  std::optional<bool> Immutable;
  driverlib::StringTable Data;        // null values kept as ""
  driverlib::StringTable BinaryData;  // always base64
  void Fields(driverlib::RecordFields& f);
};

void Run();

// The config map driver's list operation. The values of a "Secret"'s "data" and
// of every "binaryData" are base64; other "data" values are served as their text.
util::Result<driverlib::Listing> buildConfigView(std::string_view document);

// Adds the row of one entry, {key, "text" or "file", byte count}, serving its
// bytes; a value that should be base64 and is not gives an "error" row instead.
void appendEntry(driverlib::Listing* out, const std::string& key, std::string_view value,
                 bool is_base64);

}  // namespace k8s_configmap_driver

#endif  // QUORVANE_DRIVERS_K8S_CONFIGMAP_DRIVER_K8S_CONFIGMAP_DRIVER_H_
