/*
 * Builds one listing for any workload kind from whichever members its manifest carries. The kind
 * is read from the whole document, and spec and status from their members. Each optional counter
 * adds a row only when present, so two members that share a label, like desired from replicas and
 * desiredNumberScheduled, can both show. The container list comes from the pod template or, when
 * that path is absent, the cron job's job template, followed by openable sections.
 */
#include "drivers/k8s_workload_driver/k8s_workload_driver.h"

#include "drivers/driverlib/views.h"

namespace k8s_workload_driver {

void WorkloadTop::Fields(driverlib::RecordFields& f) { f.Text("kind", &Kind); }

void WorkloadStrategy::Fields(driverlib::RecordFields& f) { f.Text("type", &Type); }

void WorkloadSpec::Fields(driverlib::RecordFields& f) {
  f.OptionalInt("replicas", &Replicas);
  f.Text("serviceName", &ServiceName);
  f.Text("schedule", &Schedule);
  f.OptionalBool("suspend", &Suspend);
  f.Record("strategy", &Strategy);
  f.Record("updateStrategy", &UpdateStrategy);
}

void WorkloadStatus::Fields(driverlib::RecordFields& f) {
  f.OptionalInt("replicas", &Replicas);
  f.OptionalInt("readyReplicas", &ReadyReplicas);
  f.OptionalInt("availableReplicas", &AvailableReplicas);
  f.OptionalInt("updatedReplicas", &UpdatedReplicas);
  f.OptionalInt("desiredNumberScheduled", &DesiredNumberScheduled);
  f.OptionalInt("numberReady", &NumberReady);
  f.OptionalInt("active", &Active);
  f.OptionalInt("succeeded", &Succeeded);
  f.OptionalInt("failed", &Failed);
  f.Text("lastScheduleTime", &LastScheduleTime);
}

void Run() { driverlib::Run("Workload driver", buildWorkloadView); }

util::Result<driverlib::Listing> buildWorkloadView(std::string_view document) {
  util::Result<driverlib::RawTable> top = driverlib::ManifestMembers(document, "workload");
  if (!top.ok()) return top.error();
  // Read from the whole document rather than from a member of top, since kind sits at the top
  // level.
  const auto kind = driverlib::ReadLenient<WorkloadTop>(document);
  const auto spec = driverlib::ReadLenient<WorkloadSpec>(driverlib::RawField(*top, "spec"));
  const auto status = driverlib::ReadLenient<WorkloadStatus>(driverlib::RawField(*top, "status"));

  driverlib::Listing out;
  auto& rows = out.rows;
  driverlib::AppendKV(&rows, "kind", kind.Kind);
  // A manifest with both spec.replicas 1 and status.desiredNumberScheduled 4 lists "desired: 1"
  // then "desired: 4". A present 0 or negative value still shows.
  driverlib::AppendCount(&rows, "desired", spec.Replicas);
  driverlib::AppendCount(&rows, "desired", status.DesiredNumberScheduled);
  driverlib::AppendCount(&rows, "current", status.Replicas);
  driverlib::AppendCount(&rows, "ready", status.ReadyReplicas);
  driverlib::AppendCount(&rows, "ready", status.NumberReady);
  driverlib::AppendCount(&rows, "available", status.AvailableReplicas);
  driverlib::AppendCount(&rows, "updated", status.UpdatedReplicas);
  driverlib::AppendCount(&rows, "active", status.Active);
  driverlib::AppendCount(&rows, "succeeded", status.Succeeded);
  driverlib::AppendCount(&rows, "failed", status.Failed);
  // An empty type falls back to updateStrategy. This includes a type left empty because the
  // strategy is not an object.
  driverlib::AppendKV(&rows, "strategy",
                      spec.Strategy.Type.empty() ? spec.UpdateStrategy.Type : spec.Strategy.Type);
  driverlib::AppendKV(&rows, "serviceName", spec.ServiceName);
  driverlib::AppendKV(&rows, "schedule", spec.Schedule);
  // Shown only when present; a value of another type reads as false.
  if (spec.Suspend) driverlib::AppendKV(&rows, "suspend", *spec.Suspend ? "true" : "false");
  driverlib::AppendKV(&rows, "lastSchedule", status.LastScheduleTime);

  // A cron job has no pod template of its own: its job template carries one.
  std::optional<std::string_view> containers =
      driverlib::RawAtPath(*top, {"spec", "template", "spec", "containers"});
  // Only a missing path falls back. A pod template list that is empty or null is present and is
  // used as it is.
  if (!containers)
    containers = driverlib::RawAtPath(
        *top, {"spec", "jobTemplate", "spec", "template", "spec", "containers"});
  // No per-container extras are passed, so container rows carry no detail in parentheses.
  driverlib::AppendContainers(&rows, &out.children, containers.value_or(""), {});

  auto at = [&](std::initializer_list<std::string_view> path) {
    return driverlib::RawAtPath(*top, path).value_or("");
  };
  driverlib::AppendSection(&rows, &out.children, "[selector]", at({"spec", "selector"}));
  driverlib::AppendSection(&rows, &out.children, "[conditions]", at({"status", "conditions"}));
  driverlib::AppendSection(&rows, &out.children, "[labels]", at({"metadata", "labels"}));
  driverlib::AppendSection(&rows, &out.children, "[manifest]", document);
  return out;
}

}  // namespace k8s_workload_driver
