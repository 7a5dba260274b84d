// Opens "k8s-pod" rows: a pod's manifest as a short summary (phase, node,
// address, restarts), one row per container, and openable parts of the manifest.
#ifndef QUORVANE_DRIVERS_K8S_POD_DRIVER_K8S_POD_DRIVER_H_
#define QUORVANE_DRIVERS_K8S_POD_DRIVER_K8S_POD_DRIVER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/driverlib/record_reader.h"
#include "drivers/driverlib/runtime.h"
#include "util/result.h"

namespace k8s_pod_driver {

struct PodSpec {
  std::string NodeName;
  std::string ServiceAccountName;
  void Fields(driverlib::RecordFields& f);
};

struct PodContainerStatus {
  std::string Name;
  bool Ready = false;
  int64_t RestartCount = 0;
  void Fields(driverlib::RecordFields& f);
};

struct PodStatus {
  std::string Phase;
  std::string PodIP;
  std::string StartTime;  // shown as written
  std::vector<PodContainerStatus> ContainerStatuses;
  void Fields(driverlib::RecordFields& f);
};

void Run();

// The pod driver's list operation: the error envelope lists as its message; a
// manifest is read leniently, so members of unexpected types only shorten the view.
util::Result<driverlib::Listing> buildPodView(std::string_view document);

}  // namespace k8s_pod_driver

#endif  // QUORVANE_DRIVERS_K8S_POD_DRIVER_K8S_POD_DRIVER_H_
