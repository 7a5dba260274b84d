#include "host/dispatch.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "drivers/csv_driver/csv_driver.h"
#include "drivers/directory_driver/directory_driver.h"
#include "drivers/driverlib/runtime.h"
#include "drivers/git_driver/git_driver.h"
#include "drivers/html_driver/html_driver.h"
#include "drivers/image_driver/image_driver.h"
#include "drivers/json_driver/json_driver.h"
#include "drivers/k8s_configmap_driver/k8s_configmap_driver.h"
#include "drivers/k8s_node_driver/k8s_node_driver.h"
#include "drivers/k8s_pod_driver/k8s_pod_driver.h"
#include "drivers/k8s_service_driver/k8s_service_driver.h"
#include "drivers/k8s_workload_driver/k8s_workload_driver.h"
#include "drivers/kubernetes_driver/kubernetes_driver.h"
#include "drivers/pdf_driver/pdf_driver.h"
#include "drivers/root_driver/root_driver.h"
#include "drivers/text_driver/text_driver.h"
#include "drivers/zip_driver/zip_driver.h"
#include "host/logs.h"

namespace host {
namespace {

// The one table of drivers: one row per driver built into this executable,
// in the order /api/drivers lists them. A row names the driver as `--driver`
// does, the unit's Run (which hands driverlib::Run its display name and list
// operation), and the row kinds the driver opens, if any.
struct DriverRow {
  std::string_view name;
  void (*run)();
  std::string_view kind = {};
  std::string_view otherKind = {};
};

constexpr DriverRow kDrivers[] = {
    {"root_driver", root_driver::Run},
    {"directory_driver", directory_driver::Run, "directory"},
    {"git_driver", git_driver::Run, "git"},
    {"zip_driver", zip_driver::Run, "zip", "archive"},
    {"text_driver", text_driver::Run, "text", "file"},
    {"kubernetes_driver", kubernetes_driver::Run, "kubernetes"},
    {"json_driver", json_driver::Run, "json"},
    {"k8s_pod_driver", k8s_pod_driver::Run, "k8s-pod"},
    {"k8s_workload_driver", k8s_workload_driver::Run, "k8s-workload"},
    {"k8s_service_driver", k8s_service_driver::Run, "k8s-service"},
    {"k8s_configmap_driver", k8s_configmap_driver::Run, "k8s-configmap"},
    {"k8s_node_driver", k8s_node_driver::Run, "k8s-node"},
    {"image_driver", image_driver::Run, "image"},
    {"pdf_driver", pdf_driver::Run, "pdf"},
    {"html_driver", html_driver::Run, "html"},
    {"csv_driver", csv_driver::Run, "csv"},
};

// Kinds of rows that are leaves: they open no driver.
constexpr std::string_view kLeafKinds[] = {"kv", "url", "error"};

// Any other kind is opened as text.
constexpr std::string_view kFallbackDriver = "text_driver";

constexpr bool opens(const DriverRow& row, std::string_view kind) {
  return !kind.empty() && (row.kind == kind || row.otherKind == kind);
}

// A name or kind given twice would make the later row unreachable.
constexpr bool rowsAreDistinct() {
  for (size_t i = 0; i < std::size(kDrivers); ++i) {
    for (size_t j = i + 1; j < std::size(kDrivers); ++j) {
      if (kDrivers[i].name == kDrivers[j].name) return false;
      if (opens(kDrivers[j], kDrivers[i].kind) || opens(kDrivers[j], kDrivers[i].otherKind))
        return false;
    }
    for (std::string_view kind : kLeafKinds) {
      if (opens(kDrivers[i], kind)) return false;
    }
  }
  return true;
}
static_assert(rowsAreDistinct(), "each driver name and row kind is in one row of kDrivers");

constexpr auto kNames = [] {
  std::array<std::string_view, std::size(kDrivers)> names;
  for (size_t i = 0; i < names.size(); ++i) names[i] = kDrivers[i].name;
  return names;
}();
static_assert(std::find(kNames.begin(), kNames.end(), kFallbackDriver) != kNames.end());

}  // namespace

std::span<const std::string_view> driverNames() { return kNames; }

DriverChoice driverForKind(std::string_view kind) {
  for (const DriverRow& row : kDrivers) {
    if (opens(row, kind)) return {row.name, true};
  }
  if (std::find(std::begin(kLeafKinds), std::end(kLeafKinds), kind) != std::end(kLeafKinds))
    return {"", false};
  return {kFallbackDriver, true};
}

void runEmbeddedDriver(std::string_view name, std::vector<std::string> args) {
  args.insert(args.begin(), std::string(name));
  driverlib::SetArgs(std::move(args));
  for (const DriverRow& row : kDrivers) {
    if (row.name == name) {
      row.run();
      return;
    }
  }
  logUnknownEmbeddedDriver(name);
}

}  // namespace host
