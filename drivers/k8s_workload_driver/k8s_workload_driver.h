// Opens "k8s-workload" rows: deployments, replica sets, stateful sets, daemon
// sets, jobs and cron jobs share one view that shows whichever counters and
// settings the manifest carries, the pod template's containers, and openable
// parts of the manifest.
#ifndef QUORVANE_DRIVERS_K8S_WORKLOAD_DRIVER_K8S_WORKLOAD_DRIVER_H_
#define QUORVANE_DRIVERS_K8S_WORKLOAD_DRIVER_K8S_WORKLOAD_DRIVER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "drivers/driverlib/record_reader.h"
#include "drivers/driverlib/runtime.h"
#include "util/result.h"

namespace k8s_workload_driver {

struct WorkloadTop {
  std::string Kind;
  void Fields(driverlib::RecordFields& f);
};

struct WorkloadStrategy {
  std::string Type;
  void Fields(driverlib::RecordFields& f);
};

// Optional members are absent only when missing or null: a value of another
// type still makes them present, as 0 or false.
struct WorkloadSpec {
  std::optional<int64_t> Replicas;
  std::string ServiceName;
  std::string Schedule;
  std::optional<bool> Suspend;
  WorkloadStrategy Strategy;
  WorkloadStrategy UpdateStrategy;
  void Fields(driverlib::RecordFields& f);
};

struct WorkloadStatus {
  std::optional<int64_t> Replicas;
  std::optional<int64_t> ReadyReplicas;
  std::optional<int64_t> AvailableReplicas;
  std::optional<int64_t> UpdatedReplicas;
  std::optional<int64_t> DesiredNumberScheduled;
  std::optional<int64_t> NumberReady;
  std::optional<int64_t> Active;
  std::optional<int64_t> Succeeded;
  std::optional<int64_t> Failed;
  std::string LastScheduleTime;  // shown as written
  void Fields(driverlib::RecordFields& f);
};

void Run();

// The workload driver's list operation: the error envelope lists as its
// message; a manifest is read leniently.
util::Result<driverlib::Listing> buildWorkloadView(std::string_view document);

}  // namespace k8s_workload_driver

#endif  // QUORVANE_DRIVERS_K8S_WORKLOAD_DRIVER_K8S_WORKLOAD_DRIVER_H_
