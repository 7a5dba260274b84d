/*
 * Turns one pod manifest into a listing. ManifestMembers splits the top-level object or yields the
 * error that ends the call. Spec and status are then read leniently through the Fields methods,
 * which bind manifest member names to struct members. Container statuses become per-name detail
 * text and a restart total. Rows follow in a fixed order: summary pairs, containers, then openable
 * sections ending with the whole manifest.
 */
#include "drivers/k8s_pod_driver/k8s_pod_driver.h"

#include <fmt/format.h>

#include "drivers/driverlib/views.h"

namespace k8s_pod_driver {

void PodSpec::Fields(driverlib::RecordFields& f) {
  f.Text("nodeName", &NodeName);
  f.Text("serviceAccountName", &ServiceAccountName);
}

void PodContainerStatus::Fields(driverlib::RecordFields& f) {
  f.Text("name", &Name);
  f.Bool("ready", &Ready);
  f.Int("restartCount", &RestartCount);
}

void PodStatus::Fields(driverlib::RecordFields& f) {
  f.Text("phase", &Phase);
  f.Text("podIP", &PodIP);
  f.Text("startTime", &StartTime);
  f.List("containerStatuses", &ContainerStatuses);
}

void Run() { driverlib::Run("Pod driver", buildPodView); }

util::Result<driverlib::Listing> buildPodView(std::string_view document) {
  util::Result<driverlib::RawTable> top = driverlib::ManifestMembers(document, "pod");
  if (!top.ok()) return top.error();
  const auto spec = driverlib::ReadLenient<PodSpec>(driverlib::RawField(*top, "spec"));
  const auto status = driverlib::ReadLenient<PodStatus>(driverlib::RawField(*top, "status"));

  driverlib::StringTable extras;
  uint64_t restarts = 0;  // wraps like the counters it adds rather than overflowing
  for (const PodContainerStatus& s : status.ContainerStatuses) {
    // A name seen twice keeps the later entry's text. For statuses a (restarts 1), ghost (5) and a
    // (ready, 3), a shows as "ready true, restarts 3".
    extras[s.Name] = fmt::format("ready {}, restarts {}", s.Ready, s.RestartCount);
    // Every status counts, even one with no matching container, so that example totals 1 + 5 + 3 =
    // 9.
    restarts += static_cast<uint64_t>(s.RestartCount);
  }

  driverlib::Listing out;
  auto& rows = out.rows;
  driverlib::AppendKV(&rows, "phase", status.Phase);
  driverlib::AppendKV(&rows, "node", spec.NodeName);
  driverlib::AppendKV(&rows, "podIP", status.PodIP);
  driverlib::AppendKV(&rows, "serviceAccount", spec.ServiceAccountName);
  driverlib::AppendKV(&rows, "started", status.StartTime);
  driverlib::AppendKV(&rows, "restarts", fmt::format("{}", static_cast<int64_t>(restarts)));
  auto at = [&](std::initializer_list<std::string_view> path) {
    // An absent path becomes empty text for the section and container helpers.
    return driverlib::RawAtPath(*top, path).value_or("");
  };
  driverlib::AppendContainers(&rows, &out.children, at({"spec", "containers"}), extras);
  driverlib::AppendSection(&rows, &out.children, "[labels]", at({"metadata", "labels"}));
  driverlib::AppendSection(&rows, &out.children, "[conditions]", at({"status", "conditions"}));
  driverlib::AppendSection(&rows, &out.children, "[volumes]", at({"spec", "volumes"}));
  driverlib::AppendSection(&rows, &out.children, "[manifest]", document);
  return out;
}

}  // namespace k8s_pod_driver
