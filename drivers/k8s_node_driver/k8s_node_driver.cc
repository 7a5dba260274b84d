/*
 * Lists a node manifest as key-value rows: six software versions, the pod CIDR, unschedulable when
 * true, addresses, capacity and allocatable tables, conditions and taints. Labels and the whole
 * manifest follow as sections. buildNodeView gets the top-level members through ManifestMembers
 * and then reads spec and status leniently. Each Fields method names the JSON members its struct
 * takes.
 */
#include "drivers/k8s_node_driver/k8s_node_driver.h"

#include "drivers/driverlib/views.h"

namespace k8s_node_driver {

void NodeTaint::Fields(driverlib::RecordFields& f) {
  f.Text("key", &Key);
  f.Text("value", &Value);
  f.Text("effect", &Effect);
}

void NodeSpec::Fields(driverlib::RecordFields& f) {
  f.Text("podCIDR", &PodCIDR);
  f.Bool("unschedulable", &Unschedulable);
  f.List("taints", &Taints);
}

void NodeInfo::Fields(driverlib::RecordFields& f) {
  f.Text("kubeletVersion", &KubeletVersion);
  f.Text("osImage", &OSImage);
  f.Text("operatingSystem", &OperatingSystem);
  f.Text("architecture", &Architecture);
  f.Text("containerRuntimeVersion", &ContainerRuntimeVersion);
  f.Text("kernelVersion", &KernelVersion);
}

void NodeAddress::Fields(driverlib::RecordFields& f) {
  f.Text("type", &Type);
  f.Text("address", &Address);
}

void NodeCondition::Fields(driverlib::RecordFields& f) {
  f.Text("type", &Type);
  f.Text("status", &Status);
}

void NodeStatus::Fields(driverlib::RecordFields& f) {
  f.Record("nodeInfo", &NodeInfo);
  f.List("addresses", &Addresses);
  f.TextMap("capacity", &Capacity);
  f.TextMap("allocatable", &Allocatable);
  f.List("conditions", &Conditions);
}

void Run() { driverlib::Run("Node driver", buildNodeView); }

namespace {

// One row per key, keys in byte order; empty values left out.
void AppendTable(std::vector<driverlib::Resource>* rows, std::string_view label,
                 const driverlib::StringTable& t) {
  // Sorting gives byte order, so "cpu" precedes "pods" whatever the table's own order.
  for (const std::string& key : driverlib::SortedStringKeys(t)) {
    driverlib::AppendKV(rows, std::string(label) + key, t.at(key));
  }
}

}  // namespace

util::Result<driverlib::Listing> buildNodeView(std::string_view document) {
  // A failure here is returned unchanged; in the tests both the error envelope and "{}" end here.
  util::Result<driverlib::RawTable> top = driverlib::ManifestMembers(document, "node");
  if (!top.ok()) return top.error();
  // Lenient reads: in the tests, members of the wrong type leave their defaults instead of failing
  // the view.
  const auto spec = driverlib::ReadLenient<NodeSpec>(driverlib::RawField(*top, "spec"));
  const auto status = driverlib::ReadLenient<NodeStatus>(driverlib::RawField(*top, "status"));
  const NodeInfo& info = status.NodeInfo;

  driverlib::Listing out;
  auto& rows = out.rows;
  driverlib::AppendKV(&rows, "kubeletVersion", info.KubeletVersion);
  driverlib::AppendKV(&rows, "osImage", info.OSImage);
  driverlib::AppendKV(&rows, "operatingSystem", info.OperatingSystem);
  driverlib::AppendKV(&rows, "architecture", info.Architecture);
  // These two row labels are shorter than the member names they come from.
  driverlib::AppendKV(&rows, "containerRuntime", info.ContainerRuntimeVersion);
  driverlib::AppendKV(&rows, "kernel", info.KernelVersion);
  driverlib::AppendKV(&rows, "podCIDR", spec.PodCIDR);
  // Only true gives a row; false and non-bool values list nothing.
  if (spec.Unschedulable) driverlib::AppendKV(&rows, "unschedulable", "true");
  for (const NodeAddress& a : status.Addresses)
    driverlib::AppendKV(&rows, "address " + a.Type, a.Address);
  AppendTable(&rows, "capacity ", status.Capacity);
  AppendTable(&rows, "allocatable ", status.Allocatable);
  for (const NodeCondition& c : status.Conditions)
    driverlib::AppendKV(&rows, "condition " + c.Type, c.Status);
  for (const NodeTaint& t : spec.Taints) {
    std::string label = "taint " + t.Key;
    // The value is appended only when non-empty: "dedicated=gpu" versus the bare key.
    if (!t.Value.empty()) label += "=" + t.Value;
    driverlib::AppendKV(&rows, label, t.Effect);
  }

  driverlib::AppendSection(&rows, &out.children, "[labels]",
                           driverlib::RawAtPath(*top, {"metadata", "labels"}).value_or(""));
  driverlib::AppendSection(&rows, &out.children, "[manifest]", document);
  return out;
}

}  // namespace k8s_node_driver
