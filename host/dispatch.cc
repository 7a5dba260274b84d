#include "host/dispatch.h"

#include <functional>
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

struct KindRow {
  std::string_view kind;
  std::string_view driver;
};

constexpr KindRow kKinds[] = {
    {"directory", "directory_driver"},
    {"git", "git_driver"},
    {"kubernetes", "kubernetes_driver"},
    {"csv", "csv_driver"},
    {"pdf", "pdf_driver"},
    {"html", "html_driver"},
    {"json", "json_driver"},
    {"image", "image_driver"},
    {"zip", "zip_driver"},
    {"archive", "zip_driver"},
    {"text", "text_driver"},
    {"file", "text_driver"},
    {"k8s-pod", "k8s_pod_driver"},
    {"k8s-node", "k8s_node_driver"},
    {"k8s-service", "k8s_service_driver"},
    {"k8s-workload", "k8s_workload_driver"},
    {"k8s-configmap", "k8s_configmap_driver"},
    {"kv", ""},
    {"url", ""},
    {"error", ""},
};

struct EntryRow {
  std::string_view name;
  std::function<void()> run;
};

// One row per driver built into this executable. A list driver's row calls its
// unit's Run, which hands driverlib::Run its display name and list operation.
const EntryRow kEntries[] = {
    {"root_driver", root_driver::Run},
    {"directory_driver", directory_driver::Run},
    {"git_driver", git_driver::Run},
    {"kubernetes_driver", kubernetes_driver::Run},
    {"json_driver", json_driver::Run},
    {"csv_driver", csv_driver::Run},
    {"zip_driver", zip_driver::Run},
    {"text_driver", text_driver::Run},
    {"image_driver", image_driver::Run},
    {"pdf_driver", pdf_driver::Run},
    {"html_driver", html_driver::Run},
    {"k8s_pod_driver", k8s_pod_driver::Run},
    {"k8s_configmap_driver", k8s_configmap_driver::Run},
    {"k8s_workload_driver", k8s_workload_driver::Run},
    {"k8s_service_driver", k8s_service_driver::Run},
    {"k8s_node_driver", k8s_node_driver::Run},
};

}  // namespace

DriverChoice driverForKind(std::string_view kind) {
  for (const KindRow& row : kKinds) {
    if (row.kind == kind) return {row.driver, !row.driver.empty()};
  }
  return {"text_driver", true};
}

void runEmbeddedDriver(std::string_view name, std::vector<std::string> args) {
  args.insert(args.begin(), std::string(name));
  driverlib::SetArgs(std::move(args));
  for (const EntryRow& row : kEntries) {
    if (row.name == name) {
      row.run();
      return;
    }
  }
  logUnknownEmbeddedDriver(name);
}

}  // namespace host
