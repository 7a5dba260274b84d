// The glue between the host and the drivers: which driver opens a row kind,
// and running a named driver inside this process.
#ifndef QUORVANE_HOST_DISPATCH_H_
#define QUORVANE_HOST_DISPATCH_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace host {

inline constexpr std::array<std::string_view, 16> driverNames = {
    "root_driver",         "directory_driver",   "git_driver",           "zip_driver",
    "text_driver",         "kubernetes_driver",  "json_driver",          "k8s_pod_driver",
    "k8s_workload_driver", "k8s_service_driver", "k8s_configmap_driver", "k8s_node_driver",
    "image_driver",        "pdf_driver",         "html_driver",          "csv_driver",
};

struct DriverChoice {
  std::string_view driver;  // empty when the kind opens nothing
  bool expandable;
};
DriverChoice driverForKind(std::string_view kind);

// Runs the named driver in this process; fatal when the name is not one whose
// unit is built in.
void runEmbeddedDriver(std::string_view name, std::vector<std::string> args);

}  // namespace host

#endif  // QUORVANE_HOST_DISPATCH_H_
