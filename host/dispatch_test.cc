/*
 * Checks driverForKind against a table of expected choices. The table covers every kind a driver
 * opens, the leaf kinds that open nothing, and kinds that are unknown or differ only in case,
 * which fall back to text_driver. Any driver chosen must also appear in driverNames.
 */
#include "host/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace host {
namespace {

TEST(DriverForKind, Table) {
  const struct {
    std::string_view kind, driver;
    bool expandable;
  } cases[] = {
      {"directory", "directory_driver", true},
      {"git", "git_driver", true},
      {"kubernetes", "kubernetes_driver", true},
      {"csv", "csv_driver", true},
      {"pdf", "pdf_driver", true},
      {"html", "html_driver", true},
      {"json", "json_driver", true},
      {"image", "image_driver", true},
      {"zip", "zip_driver", true},
      {"archive", "zip_driver", true},
      {"text", "text_driver", true},
      {"file", "text_driver", true},
      {"k8s-pod", "k8s_pod_driver", true},
      {"k8s-node", "k8s_node_driver", true},
      {"k8s-service", "k8s_service_driver", true},
      {"k8s-workload", "k8s_workload_driver", true},
      {"k8s-configmap", "k8s_configmap_driver", true},
      {"kv", "", false},
      {"url", "", false},
      {"error", "", false},
      {"", "text_driver", true},
      {"Directory", "text_driver", true},
      {"folder", "text_driver", true},
      {"k8s-secret", "text_driver", true},
  };
  for (const auto& c : cases) {
    DriverChoice got = driverForKind(c.kind);
    EXPECT_EQ(got.driver, c.driver) << c.kind;
    EXPECT_EQ(got.expandable, c.expandable) << c.kind;
    // Leaf kinds give an empty name, which is not searched for among the driver names.
    if (!got.driver.empty()) {
      // root_driver has no row kind, so no kind may lead to it.
      EXPECT_NE(got.driver, "root_driver");
      const auto names = driverNames();
      EXPECT_NE(std::find(names.begin(), names.end(), got.driver), names.end());
    }
  }
}

}  // namespace
}  // namespace host
