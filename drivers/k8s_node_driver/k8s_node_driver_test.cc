/*
 * Table tests of buildNodeView through driverlib::CheckView. Each case gives a node manifest and
 * the rows, sections or error text expected. The cases fix the row order, show that parts of the
 * wrong type are dropped rather than failing the view, and show which empty values produce no row.
 */
#include "drivers/k8s_node_driver/k8s_node_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/driverlib/envelope.h"
#include "drivers/driverlib/view_testing.h"

namespace k8s_node_driver {
namespace {

using driverlib::Resource;
using Rows = std::vector<Resource>;
using Case = driverlib::ViewCase;

// Row sizes count value bytes, e.g. "v1.29.0" gives 7. An address without an address, a condition
// without a status and a taint without an effect give no row. An empty type or key still does, as
// "address : n1" shows. Non-text capacity values and a non-object address entry are skipped. "{}"
// fails, while "{"kind":"Node"}" succeeds.
TEST(NodeView, Examples) {
  const std::vector<Case> cases = {
      {"the six versions first, in the table's order",
       R"({"status":{"nodeInfo":{"kernelVersion":"6.1.0","containerRuntimeVersion":"containerd://1.7",
           "architecture":"arm64","operatingSystem":"linux","osImage":"Debian 12","kubeletVersion":"v1.29.0"}},
           "spec":{"podCIDR":"10.244.0.0/24"}})",
       {{"kubeletVersion: v1.29.0", "kv", 7},
        {"osImage: Debian 12", "kv", 9},
        {"operatingSystem: linux", "kv", 5},
        {"architecture: arm64", "kv", 5},
        {"containerRuntime: containerd://1.7", "kv", 16},
        {"kernel: 6.1.0", "kv", 5},
        {"podCIDR: 10.244.0.0/24", "kv", 13}}},
      {"unschedulable true",
       R"({"spec":{"unschedulable":true}})",
       {{"unschedulable: true", "kv", 4}}},
      {"unschedulable false", R"({"spec":{"unschedulable":false}})"},
      {"unschedulable of another type", R"({"spec":{"unschedulable":"true"}})"},
      {"addresses in order, empty ones left out",
       R"({"status":{"addresses":[{"type":"InternalIP","address":"10.0.0.2"},{"type":"Hostname"},
           {"address":"n1"},3]}})",
       {{"address InternalIP: 10.0.0.2", "kv", 8}, {"address : n1", "kv", 2}}},
      {"capacity and allocatable keys in byte order, non-text values left out",
       R"({"status":{"capacity":{"pods":"110","cpu":"4","gpu":1},"allocatable":{"memory":"8Gi","cpu":"3900m"}}})",
       {{"capacity cpu: 4", "kv", 1},
        {"capacity pods: 110", "kv", 3},
        {"allocatable cpu: 3900m", "kv", 5},
        {"allocatable memory: 8Gi", "kv", 3}}},
      {"conditions in the manifest's order",
       R"({"status":{"conditions":[{"type":"Ready","status":"True"},{"type":"DiskPressure","status":"False"},
           {"type":"PIDPressure"}]}})",
       {{"condition Ready: True", "kv", 4}, {"condition DiskPressure: False", "kv", 5}}},
      {"taints with and without value; without effect none",
       R"({"spec":{"taints":[{"key":"dedicated","value":"gpu","effect":"NoSchedule"},
           {"key":"node.kubernetes.io/unreachable","effect":"NoExecute"},{"key":"quiet","value":"x"}]}})",
       {{"taint dedicated=gpu: NoSchedule", "kv", 10},
        {"taint node.kubernetes.io/unreachable: NoExecute", "kv", 9}}},
      {"empty labels",
       R"({"metadata":{"labels":{}}})",
       {{"[labels]", "json", 2}},
       {{"[labels]", "{}"}}},
      {"labels of a scalar", R"({"metadata":{"labels":"x"}})"},
      {"status parts of the wrong type",
       R"({"status":{"nodeInfo":"v1","addresses":{"type":"x"},"capacity":[1],"conditions":"Ready"},
           "spec":{"taints":{"key":"k","effect":"e"}}})"},
      {"a final newline is not part of the manifest row", "{\"kind\":\"Node\"}\n"},
      {"the empty object",
       "{}",
       {},
       {},
       "cannot parse the node manifest: expected a JSON object from kubectl get -o json, got 2 "
       "bytes that do not "
       "decode as one"},
      {"the error envelope",
       driverlib::EncodeDriverReadError("no nodes for you"),
       {},
       {},
       "no nodes for you"},
  };
  for (const Case& c : cases) driverlib::CheckView(buildNodeView, c);
}

}  // namespace
}  // namespace k8s_node_driver
